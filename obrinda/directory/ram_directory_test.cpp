/*
 * Checks through a directory and its clone that files and locks are shared state: what one side
 * opens, finishes, deletes or locks, the other sees at once.
 */
#include "obrinda/directory/ram_directory.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "obrinda/common/test_bytes.hpp"

namespace obrinda::directory {
namespace {

using common::bytes_of;

TEST(RamDirectory, FilesAppearWhenTerminatedAndAreSharedByClones) {
  RamDirectory ram;
  auto clone = ram.box_clone();
  auto out = ram.open_write("a");
  ASSERT_TRUE(out);
  // The name is taken from open_write on, before any byte is published.
  EXPECT_EQ(clone->open_write("a").error().kind, core::OpenWriteError::Kind::kFileAlreadyExists);
  ASSERT_TRUE(out->write_all(bytes_of("hello")));
  ASSERT_TRUE(out->flush());
  // flush() has moved the bytes from the handle's buffer to the sink, yet readers still get the
  // empty entry.
  EXPECT_TRUE(clone->atomic_read("a")->empty());  // unfinished
  ASSERT_TRUE(out->terminate());
  auto slice = clone->open_read("a");
  ASSERT_TRUE(slice);
  EXPECT_EQ(common::read_file_slice_bytes(*slice)->as_string_view(), "hello");
  ASSERT_TRUE(clone->delete_file("a"));
  EXPECT_FALSE(*ram.exists("a"));
  EXPECT_EQ(ram.open_read("a").error().kind, core::OpenReadError::Kind::kFileDoesNotExist);
  EXPECT_EQ(ram.delete_file("a").error().kind, core::DeleteError::Kind::kFileDoesNotExist);
}

TEST(RamDirectory, NonBlockingLockIsBusyWhileHeld) {
  RamDirectory ram;
  auto held = ram.acquire_lock(writer_lock);
  ASSERT_TRUE(held);
  EXPECT_EQ(ram.box_clone()->acquire_lock(writer_lock).error().kind, core::LockError::Kind::kLockBusy);
  // Destroys the lock object, whose destructor frees the path.
  held->reset();
  EXPECT_TRUE(ram.acquire_lock(writer_lock));
}

}  // namespace
}  // namespace obrinda::directory
