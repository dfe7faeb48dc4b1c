// The com channel: the worker's only road to the scanner.
//
// The process that starts the worker owns the device and hands over two
// descriptors: the worker writes requests to one and reads replies from the
// other. Three operations travel on them, every number an unsigned 32-bit
// big-endian word:
//
//   COM_READ   request: 1, max             reply: status, count, count bytes
//   COM_WRITE  request: 2, length, bytes   reply: status
//   COM_RESET  request: 3                  reply: status
//
// Every packet written with COM_WRITE starts with a 12-byte ComPacketHeader.
// A status other than 0 is the peer's verdict and is passed up unchanged.
// The channel has no recovery: end of file, a write that moves nothing or
// any error other than EAGAIN/EINTR ends the process with exit code 2. So
// does a read that sees no byte arrive for kComReadTimeoutMs: a scanner that
// has stopped answering, or a stream that a stray byte has put out of step
// (the worker then waits for bytes that will never come), would otherwise
// hold the worker for ever, with no request answered and no cancel possible.
//
// There is no lock: only one thread sends commands at a time (the main
// thread while the pipeline is idle, the reader thread while it reads).
#pragma once

#include <cstddef>
#include <cstdint>

constexpr uint32_t COM_READ = 1;
constexpr uint32_t COM_WRITE = 2;
constexpr uint32_t COM_RESET = 3;

// Header kinds and type bytes.
constexpr uint16_t kComKindCommand = 1;
constexpr uint16_t kComKindData = 2;
constexpr unsigned char kComTypeCommand = 0x90;
constexpr unsigned char kComTypeData = 0xB0;

// Status returned for a reply that announces more bytes than were asked for.
constexpr uint32_t kComStatusOverrun = 9;

// The first 12 bytes of every packet written with COM_WRITE. Multi-byte
// fields are big-endian byte arrays, so the layout is the wire layout.
struct ComPacketHeader {
  // 8 + the number of bytes behind the header (20 for a command packet);
  // the E5 and D6 data packets carry 0x10 whatever their payload.
  unsigned char length[4];
  unsigned char kind[2];  // 1 command, 2 data sent to the scanner
  unsigned char type;     // 0x90 command, 0xB0 data
  unsigned char zero;
  unsigned char reserved[4];
};
static_assert(sizeof(ComPacketHeader) == 12, "wire layout");

// A command packet: header with length 0x14, kind 1, 0x90, then the 12-byte
// command descriptor block.
struct ComCommandPacket {
  ComPacketHeader header;
  unsigned char cdb[12];
};
static_assert(sizeof(ComCommandPacket) == 24, "wire layout");

// Fills a header: length, kind, the type byte that goes with the kind, and
// zeros elsewhere.
void comInitHeader(ComPacketHeader *header, uint32_t length, uint16_t kind);
// A command packet with the given opcode and every other block byte 0.
void comInitCommandPacket(ComCommandPacket *packet, unsigned char opcode);

// How long a com read waits with no byte arriving before the channel counts
// as broken. Real scanners answer within seconds, even while they feed a
// sheet; the time-out starts afresh whenever bytes arrive, so a long reply
// that keeps coming is never cut short.
constexpr int kComReadTimeoutMs = 30000;
// Sets the read time-out (tests shorten it); returns the previous one.
int comSetReadTimeout(int ms);

// Stores the two descriptors (command line -r and -w).
void comSetFds(int readFd, int writeFd);
int comReadFd();
int comWriteFd();

// Exact transfers: move all n bytes or end the process (exit 2); a read also
// ends it after the read time-out passes with no progress.
void comRead(void *buffer, size_t n);
void comWrite(const void *bytes, size_t n);
// One big-endian word.
uint32_t comGetWord();
void comPutWord(uint32_t word);

// COM_READ of at most max bytes into buffer; *count gets the number that
// arrived. Returns the peer's status. A reply announcing more than max bytes
// writes "n is more than size" to standard error, reads and discards all the
// announced bytes (so the next reply is read in step), sets *count to 0 and
// returns 9; *overrun (when given) tells this case apart from a peer's 9.
uint32_t comBulkRead(void *buffer, uint32_t max, uint32_t *count);
uint32_t comBulkReadEx(void *buffer, uint32_t max, uint32_t *count, bool *overrun);
// COM_WRITE of length bytes; returns the peer's status.
uint32_t comBulkWrite(const void *bytes, uint32_t length);
// COM_RESET; returns the peer's status.
uint32_t comReset();
