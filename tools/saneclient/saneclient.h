// A client of the worker's request channel: the SANE network procedures
// the worker serves, with every field of their requests and replies, plus
// raw access for requests a well-behaved client would never send.
//
// Every read waits at most the client's time-out; a reply that does not come
// in time, or a channel that ends, throws ClientError, so a test never hangs.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace saneclient {

class ClientError : public std::runtime_error {
 public:
  enum Kind { kEof, kTimeout, kIo };
  ClientError(Kind kind, const std::string &what) : std::runtime_error(what), kind_(kind) {}
  Kind kind() const { return kind_; }

 private:
  Kind kind_;
};

// Procedure numbers.
enum Procedure : int32_t {
  kInit = 0,
  kGetDevices = 1,
  kOpen = 2,
  kClose = 3,
  kGetOptionDescriptors = 4,
  kControlOption = 5,
  kGetParameters = 6,
  kStart = 7,
  kCancel = 8,
  kAuthorize = 9,
  kExit = 10,
};

// A string on the wire: absent for NULL.
using WireString = std::optional<std::string>;

struct OptionDescriptor {
  WireString name, title, desc;
  int32_t type = 0, unit = 0, size = 0, cap = 0;
  int32_t constraintType = 0;
  // Range (constraint type 1): present unless the pointer word was 1.
  bool hasRange = false;
  int32_t min = 0, max = 0, quant = 0;
  // Word list (type 2): the values, without the count word.
  std::vector<int32_t> words;
  // The array length word and the count word as sent, for exact checks.
  int32_t wordArrayLength = 0, wordCount = 0;
  // String list (type 3): the strings before the closing NULL.
  std::vector<std::string> strings;
  int32_t stringArrayLength = 0;
  bool stringListClosedByNull = false;
};

struct InitReply {
  int32_t status, version;
};
struct OpenReply {
  int32_t status, handle;
  WireString resource;
};
struct ControlReply {
  int32_t status = 0, info = 0, valueType = 0;
  // Value types 0-2: valueSize, wordCount and the words.
  int32_t valueSize = 0, wordCount = 0;
  std::vector<int32_t> words;
  // Value type 3: the two length words and the bytes (NUL included).
  int32_t length1 = 0, length2 = 0;
  std::string bytes;
  WireString resource;
  // The text of a string value (up to its NUL).
  std::string text() const { return std::string(bytes.c_str()); }
};
struct ParametersReply {
  int32_t status, format, lastFrame, bytesPerLine, pixelsPerLine, lines, depth;
};
struct StartReply {
  int32_t status, port, byteOrder;
  WireString resource;
};

class Client {
 public:
  // toWorker: the worker's standard input; fromWorker: its standard output.
  // The client does not own the descriptors.
  Client(int toWorker, int fromWorker, int timeoutMs = 10000);

  void setTimeout(int ms) { timeoutMs_ = ms; }
  int timeout() const { return timeoutMs_; }

  // Procedures.
  InitReply init(int32_t version = 0x01000004, const WireString &user = std::string("test"));
  OpenReply open(const WireString &name = std::string(""));
  int32_t close(int32_t handle = 1);
  std::vector<OptionDescriptor> getOptionDescriptors(int32_t handle = 1);
  // A get of a word option (value type 1 unless given).
  ControlReply getWord(int32_t option, int32_t valueType = 1, int32_t handle = 1);
  ControlReply setWord(int32_t option, int32_t value, int32_t valueType = 1, int32_t handle = 1);
  // A get of a string option into a buffer of size bytes.
  ControlReply getString(int32_t option, int32_t size = 256, int32_t handle = 1);
  // A set of a string option; the value size is the text's length + 1
  // unless given.
  ControlReply setString(int32_t option, const std::string &text, int32_t size = -1,
                         int32_t handle = 1);
  // The general form: the request exactly as given. words are sent for
  // value types 0-2 (length words), bytes for type 3 (size bytes).
  ControlReply controlOption(int32_t option, int32_t action, int32_t valueType, int32_t valueSize,
                             int32_t valueLength, const std::vector<int32_t> &words,
                             const std::string &bytes, int32_t handle = 1);
  ParametersReply getParameters(int32_t handle = 1);
  StartReply start(int32_t handle = 1);
  int32_t cancel(int32_t handle = 1);
  // Sends SANE_NET_EXIT; there is no reply.
  void exit();

  // Finds a visible option by name in a descriptor list (-1 when absent).
  static int indexOf(const std::vector<OptionDescriptor> &options, const std::string &name);

  // Raw channel access.
  void putWord(int32_t w);
  void putString(const WireString &s);
  void putBytes(const void *data, size_t n);
  int32_t getWordRaw();
  WireString getStringRaw();
  std::string getBytes(size_t n);
  // Sends a procedure-number word.
  void sendProcedure(int32_t procedure) { putWord(procedure); }
  // True when the worker's output ends (end of file) within the time-out
  // without sending any byte; false when a byte arrives.
  bool waitForEof(int timeoutMs);
  // Bytes available within ms milliseconds (0 when none came).
  size_t bytesAvailable(int ms);

 private:
  void readExact(void *buffer, size_t n);
  int to_;
  int from_;
  int timeoutMs_;
};

}  // namespace saneclient
