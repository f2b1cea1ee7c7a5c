#pragma once
// The operations of the file-system interface, by name.

namespace nolvo::platform {

// Every operation of FileSystem and WritableFile, as the test file systems name them: the
// forwarding hook, the faulty wrapper's rules and counts, the fake's scripted failures.
enum class FsCall {
  kMetadata,        // metadata with Follow::kNo
  kMetadataFollow,  // metadata with Follow::kYes
  kReadReparseTag,
  kReadLink,
  kListDir,
  kReadFilePrefix,
  kRemoveFile,
  kCreateNewFile,
  kWrite,       // WritableFile::write
  kSyncFile,    // WritableFile::sync
  kCloseFile,   // WritableFile::close
  kCreateDir,
  kRemoveDir,
  kRemoveTree,
  kRename,
  kCreateSymlink,
  kCreateHardLink,
  kSyncDir,
  kCopyFile,
  kCanonicalPath,
  kFreeSpace,
  kOpenFile,         // open_file
  kOpenSizeListing,  // open_size_listing
  kCopyFileToNew,    // copy_file_to_new, before its rules of kCopyFile
  kCount,
};

}  // namespace nolvo::platform
