// Words and strings on the request channel (standard input and output).
//
// A word is 4 bytes, big-endian, signed 32-bit. A string is a word n (the
// length including the terminating NUL) and n bytes; n = 0 stands for NULL.
// Requests are read and replies written through the buffered standard
// streams. A failure of the channel (end of file, a read or write error, a
// string longer than the buffer) ends the process with exit code 2.
#pragma once

#include <cstddef>
#include <cstdint>

// Size of the one string buffer of the request channel.
constexpr int kWireStringSize = 4096;

// Ends the process at once with exit code 2: the request channel has
// failed or a request cannot be served. Static destructors are not run, so
// pipeline threads that still wait on their conditions cannot hold the exit
// up; standard error is flushed first.
[[noreturn]] void wireFatal();

// Reads exactly n bytes from standard input.
void wireRead(void *buffer, size_t n);
// Writes exactly n bytes to standard output.
void wireWrite(const void *data, size_t n);
void wireGetWord(int32_t *word);
int32_t wireGetWord();
void wirePutWord(int32_t word);
// Reads a string into the channel's string buffer; *out is that buffer, or
// NULL for the length 0. The text is valid until the next string is read.
// A length above 4096 or below 0 ends the process with exit code 2.
void wireGetString(const char **out);
// NULL is sent as the word 0, otherwise strlen + 1 and the text with its NUL.
void wirePutString(const char *text);
// Flushes standard output; EAGAIN and EINTR are retried after clearing the
// stream's error state, other failures are left for the next write.
void wireFlush();
