// The shared file layer: identities, bounded input reads, outputs that appear only when
// complete.
#include "front/files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "tests/support/scratch.h"

namespace {

using front::FileStatus;

// gtest builds a new fixture object for each test, so the scratch folder object and the reason
// buffer are not shared between tests. Within one test `why` is shared by successive calls.
class Files : public ::testing::Test {
 protected:
  vt::Scratch scratch;
  // Zeroed so that streaming it with `<< why` prints a valid, empty string even when a call fails
  // without writing a reason.
  char why[front::kWhySize] = {};
};

TEST_F(Files, IdentityFollowsLinksAndSpellings) {
  scratch.write("a", "x");
  ASSERT_EQ(symlink("a", scratch.path("link").c_str()), 0);
  ASSERT_EQ(link(scratch.path("a").c_str(), scratch.path("hard").c_str()), 0);
  ASSERT_EQ(mkdir(scratch.path("sub").c_str(), 0700), 0);
  front::FileId a, l, h, dotted, missing1, missing2, b;
  ASSERT_TRUE(front::file_id(scratch.path("a").c_str(), a, why, sizeof why)) << why;
  ASSERT_TRUE(front::file_id(scratch.path("link").c_str(), l, why, sizeof why)) << why;
  ASSERT_TRUE(front::file_id(scratch.path("hard").c_str(), h, why, sizeof why)) << why;
  ASSERT_TRUE(front::file_id(scratch.path("sub/../a").c_str(), dotted, why, sizeof why));
  // Nothing called "new" exists, yet asking for its identity succeeds because its folder exists.
  // With no inode to compare, two spellings of the path must still come out equal, through the
  // folder and the last name.
  ASSERT_TRUE(front::file_id(scratch.path("new").c_str(), missing1, why, sizeof why));
  ASSERT_TRUE(front::file_id(scratch.path("sub/../new").c_str(), missing2, why, sizeof why));
  ASSERT_TRUE(front::file_id(scratch.path("other").c_str(), b, why, sizeof why));
  EXPECT_TRUE(front::same_file(a, l));
  EXPECT_TRUE(front::same_file(a, h));
  EXPECT_TRUE(front::same_file(a, dotted));
  EXPECT_TRUE(front::same_file(missing1, missing2));
  // Both are missing from the same folder, so the folder alone must not decide: the names "new"
  // and "other" keep them apart.
  EXPECT_FALSE(front::same_file(missing1, b));
  EXPECT_FALSE(front::same_file(a, missing1));

  front::FileId id;
  EXPECT_FALSE(front::file_id("", id, why, sizeof why));
  // A dangling link is not treated like the missing "new": the call fails and says why. A missing
  // parent folder, as in "nofolder/x", fails too.
  ASSERT_EQ(symlink("nowhere", scratch.path("dangling").c_str()), 0);
  EXPECT_FALSE(front::file_id(scratch.path("dangling").c_str(), id, why, sizeof why));
  EXPECT_NE(std::strstr(why, "a link to a file that does not exist"), nullptr) << why;
  EXPECT_FALSE(front::file_id(scratch.path("nofolder/x").c_str(), id, why, sizeof why));
}

TEST_F(Files, InputsAreReadBounded) {
  scratch.write("four", "abcd");
  ASSERT_EQ(mkdir(scratch.path("dir").c_str(), 0700), 0);
  // `limit` is inclusive: four bytes with a limit of 4 are read, with a limit of 3 they are
  // refused, and the size is then 0 with `too_large` set. Other refusals, such as a directory or
  // an empty path, leave `too_large` false.
  struct Case {
    const char* path;
    std::size_t limit;
    FileStatus status;
    std::size_t size;
    bool too_large;
  };
  const std::string four = scratch.path("four"), dir = scratch.path("dir"),
                    none = scratch.path("none");
  const Case cases[] = {
      {four.c_str(), 4, FileStatus::ok, 4, false},
      {four.c_str(), 3, FileStatus::refused, 0, true},
      {dir.c_str(), 100, FileStatus::refused, 0, false},
      {none.c_str(), 100, FileStatus::refused, 0, false},
      {"", 100, FileStatus::refused, 0, false},
      {"/dev/null", 100, FileStatus::ok, 0, false},
      // A device without end: read one byte past the limit, then refused.
      {"/dev/zero", 100000, FileStatus::refused, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    front::Input in;
    EXPECT_EQ(front::input_read(c.path, c.limit, in, why, sizeof why), c.status) << why;
    EXPECT_EQ(in.size, c.size);
    EXPECT_EQ(in.too_large, c.too_large);
    // Only the "four" row gets here, so comparing four bytes stays within the data. The empty read
    // of /dev/null is left out, and nothing is claimed about its data pointer.
    if (c.status == FileStatus::ok && c.size > 0) {
      EXPECT_EQ(std::memcmp(in.data, "abcd", 4), 0);
    }
    // Called for refused reads as well as for good ones, so freeing must work on an Input that
    // holds no data.
    front::input_free(in);
  }
}

// Both kinds of temporary: unnamed where the file system has them, named where it has not.
class Outputs : public Files, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override { front::output_use_unnamed(GetParam()); }
  // The choice of temporary is set through a free function and outlives the fixture, so it is put
  // back to true here. Without this the "Named" runs would change the tests that follow them in
  // the same process.
  void TearDown() override { front::output_use_unnamed(true); }
};
INSTANTIATE_TEST_SUITE_P(Temporaries, Outputs, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Unnamed" : "Named"; });

TEST_P(Outputs, AnOutputAppearsOnlyWhenComplete) {
  scratch.write("out", "old");
  // The mode is set explicitly so that it does not depend on the umask. The check after the commit
  // then shows that the new file took the mode of the one it replaced.
  ASSERT_EQ(chmod(scratch.path("out").c_str(), 0640), 0);
  front::Output out;
  ASSERT_TRUE(front::output_open(scratch.path("out").c_str(), out, why, sizeof why)) << why;
  EXPECT_EQ(out.unnamed, GetParam());
  ASSERT_TRUE(front::output_write(out, "new", 3, why, sizeof why));
  // A write of zero bytes succeeds even with a null pointer and adds nothing: the committed text
  // is still "new".
  ASSERT_TRUE(front::output_write(out, nullptr, 0, why, sizeof why));
  // Until the commit, a reader of the path still sees the old contents, although all the new bytes
  // have been handed over.
  EXPECT_EQ(scratch.read("out"), "old");
  // The old file, and a named temporary beside it.
  EXPECT_EQ(scratch.snapshot().size(), GetParam() ? 1u : 2u);
  ASSERT_TRUE(front::output_commit(out, why, sizeof why)) << why;
  EXPECT_EQ(scratch.read("out"), "new");
  EXPECT_EQ(scratch.snapshot().size(), 1u);
  struct stat st {};
  ASSERT_EQ(stat(scratch.path("out").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);

  // Abandoned: the old file stays, the temporary goes.
  ASSERT_TRUE(front::output_open(scratch.path("out").c_str(), out, why, sizeof why));
  // The same Output object is opened again after a commit, and once more after the abandon below,
  // so both must leave it ready for another open.
  ASSERT_TRUE(front::output_write(out, "half", 4, why, sizeof why));
  front::output_abandon(out);
  EXPECT_EQ(scratch.read("out"), "new");
  EXPECT_EQ(scratch.snapshot().size(), 1u);

  // Through a link the file it points to is replaced, the link stays a link.
  ASSERT_EQ(symlink("out", scratch.path("link").c_str()), 0);
  ASSERT_TRUE(front::output_open(scratch.path("link").c_str(), out, why, sizeof why));
  // The other way to supply contents: the caller asks for a buffer of the full size, fills it in
  // place, and the commit writes it out without any call to output_write.
  std::uint8_t* buf = front::output_buffer(out, 5, why, sizeof why);
  ASSERT_NE(buf, nullptr) << why;
  std::memcpy(buf, "abcde", 5);
  ASSERT_TRUE(front::output_commit(out, why, sizeof why)) << why;
  EXPECT_EQ(scratch.read("out"), "abcde");
  struct stat lst {};
  // lstat looks at the link itself. stat would follow it and report a regular file even if the
  // link had survived.
  ASSERT_EQ(lstat(scratch.path("link").c_str(), &lst), 0);
  EXPECT_TRUE(S_ISLNK(lst.st_mode));
}

TEST_P(Outputs, AReplacedFileKeepsItsOwnerAndMode) {
  // Another user's file, replaced by root: the owner stays (as far as this process may give a
  // file away), and so does the mode, set-group-ID bit included.
  scratch.write("out", "old");
  // Giving a file to another user needs root, so without it only the contents and the mode are
  // checked.
  const bool root = geteuid() == 0;
  if (root) {
    ASSERT_EQ(chown(scratch.path("out").c_str(), 12345, 23456), 0);
  }
  // The mode is set after the owner because chown may clear the set-ID bits.
  ASSERT_EQ(chmod(scratch.path("out").c_str(), 02604), 0);
  front::Output out;
  ASSERT_TRUE(front::output_open(scratch.path("out").c_str(), out, why, sizeof why)) << why;
  ASSERT_TRUE(front::output_write(out, "new", 3, why, sizeof why));
  ASSERT_TRUE(front::output_commit(out, why, sizeof why)) << why;
  EXPECT_EQ(scratch.read("out"), "new");
  struct stat st {};
  ASSERT_EQ(stat(scratch.path("out").c_str(), &st), 0);
  // The wider mask keeps the set-ID bits in the comparison; 0777 would hide the loss of the
  // leading 2.
  EXPECT_EQ(st.st_mode & 07777, 02604u);
  if (root) {
    EXPECT_EQ(st.st_uid, 12345u);
    EXPECT_EQ(st.st_gid, 23456u);
  }
}

TEST_F(Files, ADescriptorIsTheFileItHolds) {
  scratch.write("a", "x");
  const int fd = open(scratch.path("a").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  front::FileId a, of_fd, of_pipe, devnull;
  ASSERT_TRUE(front::file_id(scratch.path("a").c_str(), a, why, sizeof why));
  ASSERT_TRUE(front::file_id_of_fd(fd, of_fd, why, sizeof why)) << why;
  ASSERT_TRUE(front::file_id_of_fd(p[1], of_pipe, why, sizeof why)) << why;
  ASSERT_TRUE(front::file_id("/dev/null", devnull, why, sizeof why));
  EXPECT_TRUE(front::same_file(of_fd, a));
  // A pipe or a device takes two writers: it is the same as no named file.
  EXPECT_FALSE(front::same_file(of_pipe, of_pipe));
  const int null = open("/dev/null", O_WRONLY);
  front::FileId null_fd;
  ASSERT_TRUE(front::file_id_of_fd(null, null_fd, why, sizeof why));
  EXPECT_FALSE(front::same_file(null_fd, devnull));
  // After this `fd` is only a number. Nothing is opened before the last check, so the number still
  // refers to no open file and the lookup must fail.
  for (int d : {fd, p[0], p[1], null}) close(d);
  front::FileId closed;
  EXPECT_FALSE(front::file_id_of_fd(fd, closed, why, sizeof why));
}

TEST_F(Files, AFailedWriteIsOneLineNamingTheFile) {
  front::Output out;
  // Every write to /dev/full fails with ENOSPC, which gives a repeatable write error. As a device
  // it is written directly, with no temporary to rename.
  ASSERT_TRUE(front::output_open("/dev/full", out, why, sizeof why)) << why;
  EXPECT_TRUE(out.direct);
  // Text this short stays in the stream's buffer, so the error first shows when the commit flushes
  // it. The result of fprintf is ignored because the commit has to report the failure.
  std::fprintf(out.file, "some text\n");
  EXPECT_FALSE(front::output_commit(out, why, sizeof why));
  EXPECT_STREQ(why, "/dev/full: No space left on device");

  // Text larger than the stream's buffer fails inside the call and leaves nothing buffered:
  // the error is the write's, not one made up at the commit.
  ASSERT_TRUE(front::output_open("/dev/full", out, why, sizeof why));
  std::fputs(std::string(100000, 'x').c_str(), out.file);
  EXPECT_FALSE(front::output_commit(out, why, sizeof why));
  EXPECT_STREQ(why, "/dev/full: No space left on device");

  ASSERT_TRUE(front::output_open("/dev/full", out, why, sizeof why));
  std::uint8_t* buf = front::output_buffer(out, 10000, why, sizeof why);
  ASSERT_NE(buf, nullptr);
  // The last byte of the 10000 is checked before anything is stored: the buffer comes filled with
  // 0xFF, so bytes the caller leaves alone have a defined value.
  EXPECT_EQ(buf[9999], 0xFF);
  EXPECT_FALSE(front::output_commit(out, why, sizeof why));
  EXPECT_STREQ(why, "/dev/full: No space left on device");
}

TEST_F(Files, OutputChecksRefuseWithoutTouching) {
  scratch.write("image", "img");
  ASSERT_EQ(mkdir(scratch.path("dir").c_str(), 0700), 0);
  // Mode 0500 lets the owner enter and list the folder but not create a file in it.
  ASSERT_EQ(mkdir(scratch.path("locked").c_str(), 0500), 0);
  ASSERT_EQ(symlink("image", scratch.path("alias").c_str()), 0);
  front::FileId avoid[1];
  ASSERT_TRUE(front::file_id(scratch.path("image").c_str(), avoid[0], why, sizeof why));
  // The role is the wording used in the refusal, which is how "is the same file as --image" can
  // name the option instead of a path.
  avoid[0].role = "--image";
  const vt::Snapshot before = scratch.snapshot();
  struct Case {
    std::string path;
    bool ok;
    const char* says;
  };
  const Case cases[] = {
      {scratch.path("alias"), false, "is the same file as --image"},
      {scratch.path("dir/../image"), false, "is the same file as --image"},
      {scratch.path("dir"), false, "is a directory"},
      {"", false, "empty path"},
      {scratch.path("new"), true, ""},
      {"-", true, ""},
      {"/dev/null", true, ""},
      {scratch.path("none/x"), false, "No such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // Cleared for each row so that text left by an earlier refusal cannot satisfy the search. For
    // accepted rows `says` is empty, and strstr finds an empty string in any text.
    why[0] = '\0';
    EXPECT_EQ(front::output_check(c.path.c_str(), avoid, 1, why, sizeof why), c.ok) << why;
    EXPECT_NE(std::strstr(why, c.says), nullptr) << why;
  }
  // Root passes permission checks regardless of the mode bits, so this refusal can only be
  // expected from an ordinary user.
  if (geteuid() != 0) {
    EXPECT_FALSE(front::output_check(scratch.path("locked/x").c_str(), avoid, 1, why, sizeof why));
  }
  EXPECT_EQ(scratch.snapshot(), before);
  // The path "new" was accepted, but accepting it must not create it.
  EXPECT_FALSE(scratch.exists("new"));
}

}  // namespace
