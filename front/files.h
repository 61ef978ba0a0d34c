// Files of a command-line tool, for the board and the PC alike: bounded input reads, outputs
// that appear only when complete, and the identity of files, so that a tool can check every
// path before it touches any of them.
//
// C stdio and POSIX only. Nothing here prints: a failure writes one line for a person (no
// program prefix, no newline) into the caller's `why` buffer, naming the file and the error.
// `-` is standard input for an input and standard output for an output.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace front {

// Room for a path and a message about it.
inline constexpr std::size_t kWhySize = 4096 + 256;

// What a path names, after following links: an existing file by device and inode, a missing
// one by the real path of its folder and its name (so two spellings of one new file match).
struct FileId {
  bool exists = false;
  bool standard = false;  // "-": standard input or output, never the same as a named file
  std::uint64_t dev = 0;
  std::uint64_t ino = 0;
  char path[4096] = {};        // the real path (for a missing file: its real folder, "/", its name)
  const char* role = nullptr;  // the caller's name for it in messages ("--image"); may be null
};

// Fills `id` for `path`. False, with `why`, for an empty path, a folder that does not exist or
// cannot be searched, or a link that leads nowhere.
[[nodiscard]] bool file_id(const char* path, FileId& id, char* why, std::size_t size);
// Fills `id` for an open descriptor (standard output, say): a regular file by device and
// inode, so that it is the same file as any name of it; anything else (a terminal, a pipe, a
// device) like "-", the same as no named file, as two writers do it no harm. False, with
// `why`, when `fd` is not open.
[[nodiscard]] bool file_id_of_fd(int fd, FileId& id, char* why, std::size_t size);
// True when `path` leads to the very file open on `fd` now, whatever its kind: /dev/stdout,
// /proc/self/fd/1 or any name of the file, terminal, pipe or device on standard output. "-" is
// the caller's to judge.
[[nodiscard]] bool names_descriptor(const char* path, int fd);
// The same file (two missing files are the same when they would be created as one).
[[nodiscard]] bool same_file(const FileId& a, const FileId& b);

// Results of the reads and writes below.
enum class FileStatus {
  ok,
  refused,  // the file cannot be used as it stands (usage: exit 2); nothing was touched
  failed,   // an I/O or allocation failure (the job failed: exit 1)
};

// An input read whole into memory: `data` from malloc (null when `size` is 0), freed by
// input_free.
struct Input {
  std::uint8_t* data = nullptr;
  std::size_t size = 0;
  bool too_large = false;  // refused for holding more than the limit (for the caller's message)
};

// Reads `path` ("-": standard input) whole, refusing a directory, an empty path, and anything
// that holds more than `limit` bytes. A regular file's size is checked before a byte is read;
// a pipe or device is read at most `limit` + 1 bytes, so memory stays bounded by what the
// caller can take. A wait on a terminal or a pipe ends, failed, at the first signal of
// front/signals.h.
[[nodiscard]] FileStatus input_read(const char* path, std::size_t limit, Input& in, char* why,
                                    std::size_t size);
void input_free(Input& in);

// An input read a piece at a time, for a FILE that need not fit in memory. A regular file's
// size is known from the open and it can be read again; a pipe, a terminal or a device is
// read once, to its end.
struct Stream {
  int fd = -1;
  bool standard = false;    // standard input: not closed here
  bool regular = false;     // a regular file
  std::uint64_t size = 0;   // a regular file's bytes when opened
  std::uint64_t taken = 0;  // bytes read since the open (or the rewind)
  const char* name = "";    // "standard input" or the path, for the lines
};

// Opens `path` ("-": standard input), refusing an empty path and a directory. Reads nothing.
[[nodiscard]] FileStatus stream_open(const char* path, Stream& s, char* why, std::size_t size);
// Reads `n` bytes, fewer only at the input's end (`got` says how many; 0 at its end). A
// regular file is read to the size it had when opened, and failing short of it fails (it
// changed under the run). A wait on a terminal or a pipe ends, failed, at the first signal of
// front/signals.h.
[[nodiscard]] FileStatus stream_read(Stream& s, void* p, std::size_t n, std::size_t& got, char* why,
                                     std::size_t size);
// A regular file from its start again; fails for anything else.
[[nodiscard]] FileStatus stream_rewind(Stream& s, char* why, std::size_t size);
void stream_close(Stream& s);

// Checks an output path before anything is created: not empty, not a directory, a folder that
// exists and is writable for a new or regular file (the file is replaced by rename), and not
// the same file as any of `avoid` (the files the run reads, the other outputs; their `role`
// names them in the message) unless it is a device or a pipe. Touches nothing.
[[nodiscard]] bool output_check(const char* path, const FileId* avoid, std::size_t avoid_count,
                                char* why, std::size_t size);

// An output being written. A regular (or new) file is written to a temporary file in its
// folder and put in place by output_commit, so the old file (or none) stays until the new one
// is complete: an unnamed temporary where the file system has them (linked in when complete,
// so that even a killed run leaves nothing), else a named one that a signal ending the run
// removes. The new file keeps the old one's owner and mode. Standard output, a device or a
// pipe is written directly.
//
// Every write to `file` records its error in `error` as it happens, so an opened Output must
// stay where it was opened until it is committed or abandoned.
// Once opened, an Output stays where it is: its stream refers to it (copy it only when
// closed or never opened).
struct Output {
  std::FILE* file = nullptr;       // what to write to; fprintf and friends are checked at commit
  bool direct = false;             // standard output, a device or a pipe: no temporary
  bool unnamed = false;            // the temporary has no name until the commit links it
  int fd = -1;                     // the descriptor under `file` (-1 for standard output)
  int error = 0;                   // first errno seen on a write, 0 while all is well
  std::uint8_t* mapped = nullptr;  // output_buffer's memory, when it maps the temporary
  std::size_t mapped_size = 0;
  std::uint8_t* buffer = nullptr;  // output_buffer's memory, when it is from malloc
  char path[4096] = {};            // where the output goes (the real path of a regular file)
  char temp[4096] = {};            // a named temporary, empty when there is none
};

// Opens the output for `path` (checked beforehand with output_check). False with `why` when
// the temporary (or the device) cannot be opened; nothing is left behind then.
[[nodiscard]] bool output_open(const char* path, Output& out, char* why, std::size_t size);
// Opens a direct output on a descriptor the caller hands over (closed by the commit or the
// abandon, or here on failure), `name` naming it in messages.
[[nodiscard]] bool output_open_fd(int fd, const char* name, Output& out, char* why,
                                  std::size_t size);
// Whether output_open tries an unnamed temporary first (on from the start); off, it takes the
// named path of a file system that has none.
void output_use_unnamed(bool on);
// Writes n bytes (n may be 0 with a null p). False with `why` on the first failure; later
// writes do nothing and fail again.
[[nodiscard]] bool output_write(Output& out, const void* p, std::size_t n, char* why,
                                std::size_t size);
// Memory for `n` bytes that output_commit then writes out: for a regular file the temporary
// itself, reserved on disk and mapped (so a large read costs page cache, not the process's
// memory, and a full disk is found before the run); otherwise from malloc. Bytes start 0xFF.
// Null with `why` on failure. At most one buffer an output.
[[nodiscard]] std::uint8_t* output_buffer(Output& out, std::size_t n, char* why, std::size_t size);
// Completes the output: writes out the buffer, flushes, syncs and closes, then renames a
// temporary into place. False with `why` (naming the file and the error) when any step fails;
// the temporary is removed and the old file stays.
[[nodiscard]] bool output_commit(Output& out, char* why, std::size_t size);
// Gives up: closes and removes the temporary; the old file stays. Safe on a committed or
// never opened output.
void output_abandon(Output& out);

}  // namespace front
