#pragma once
// The operations of the file-system interface, by name.

namespace nolvo::platform {

// Every operation of FileSystem and WritableFile, as the test file systems name them: the
// forwarding hook, the faulty wrapper's rules and counts, the fake's scripted failures.
enum class FsCall {
  Metadata,        // metadata with Follow::No
  MetadataFollow,  // metadata with Follow::Yes
  ReadReparseTag,
  ReadLink,
  ListDir,
  ReadFilePrefix,
  RemoveFile,
  CreateNewFile,
  Write,       // WritableFile::write
  SyncFile,    // WritableFile::sync
  CloseFile,   // WritableFile::close
  CreateDir,
  RemoveDir,
  RemoveTree,
  Rename,
  CreateSymlink,
  CreateHardLink,
  SyncDir,
  CopyFile,
  CanonicalPath,
  FreeSpace,
  OpenFile,         // open_file
  OpenSizeListing,  // open_size_listing
  CopyFileToNew,    // copy_file_to_new, before its rules of CopyFile
  kCount,
};

}  // namespace nolvo::platform
