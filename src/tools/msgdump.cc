// msgdump: shows stored messages as text, one field a line and the message
// text line by line, so that two dumps can be compared with diff.
//   msgdump FILE...
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "gatecommon/files/io/whole_file.h"
#include "gatecommon/format/message_header.h"

namespace {

// Control bytes are shown as ^A, ^M and so on; line ends as the breaks they are.
std::string visible(std::string_view text) {
  std::string shown;
  for (const char c : text) {
    // Taken through unsigned char: where char is signed, a byte from 0x80 up would be negative and
    // pass for a control byte. Such bytes go out unchanged.
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) {
      shown += '^';
      // Adding '@' (0x40) gives the caret letter: 0x01 becomes 'A', 0x0D becomes 'M'. 0x7F would
      // come to 0xBF that way, so it gets '?' instead.
      shown += static_cast<char>(byte == 0x7F ? '?' : byte + '@');
    } else {
      shown += c;
    }
  }
  return shown;
}

// A name may fill its array with no NUL behind it; strnlen then stops at N, so the view stays
// inside the array.
template <std::size_t N>
std::string field(const std::array<char, N>& bytes) {
  return visible(std::string_view(bytes.data(), strnlen(bytes.data(), N)));
}

// The index into names is the bit number, so the order of the table decides the result: 0x0181 has
// bits 0, 7 and 8 set and gives "Private KillSent Local".
std::string attributeNames(std::uint16_t attribute) {
  static constexpr const char* names[16] = {"Private",
                                            "Crash",
                                            "Received",
                                            "Sent",
                                            "FileAttached",
                                            "InTransit",
                                            "Orphan",
                                            "KillSent",
                                            "Local",
                                            "HoldForPickup",
                                            "AddressTooLong",
                                            "FileRequest",
                                            "ReturnReceiptRequest",
                                            "IsReturnReceipt",
                                            "AuditRequest",
                                            "FileUpdateRequest"};
  std::string list;
  for (int bit = 0; bit < 16; ++bit)
    if (attribute & (1u << bit)) list += std::string(list.empty() ? "" : " ") + names[bit];
  return list;
}

bool dump(const char* path) {
  const gate::WholeFile file = gate::readWholeFile(path);
  const std::string& bytes = file.bytes;
  // The size test has to come before the decoding below, which is handed headerSize bytes of the
  // buffer. A file of just that size passes and shows no text lines.
  if (file.status != gate::ReadStatus::read || bytes.size() < gate::headerSize) {
    std::fprintf(stderr, "msgdump: %s: not a stored message\n", path);
    return false;
  }
  const auto* raw = reinterpret_cast<const std::uint8_t*>(bytes.data());
  const gate::MessageHeader h =
      gate::decodeHeader(std::span<const std::uint8_t, gate::headerSize>(raw, gate::headerSize));
  std::printf("== %s (%zu bytes)\n", path, bytes.size());
  std::printf("from:    %s at %d:%d/%d.%d\n", field(h.fromUserName).c_str(), h.origZone, h.origNet, h.origNode,
              h.origPoint);
  std::printf("to:      %s at %d:%d/%d.%d\n", field(h.toUserName).c_str(), h.destZone, h.destNet, h.destNode,
              h.destPoint);
  std::printf("subject: %s\n", field(h.subject).c_str());
  std::printf("date:    %s\n", field(h.dateTime).c_str());
  std::printf("flags:   0x%04X %s\n", h.attribute, attributeNames(h.attribute).c_str());
  std::printf("text:\n");
  std::string_view text(bytes);
  text.remove_prefix(gate::headerSize);
  // Without a NUL, find gives npos and substr keeps the whole text; what follows the first NUL is
  // not shown.
  text = text.substr(0, text.find('\0'));
  // A line ends at CR; an LF right behind it belongs to the same line end.
  while (!text.empty()) {
    // With no CR left, end is npos and the line is the whole rest. "a\r\nb" shows a and b, "a\r\r"
    // shows a and an empty line; an LF with no CR before it stays in its line as ^J.
    std::size_t end = text.find('\r');
    std::string_view line = text.substr(0, end);
    std::printf("  | %s\n", visible(line).c_str());
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
    if (!text.empty() && text.front() == '\n') text.remove_prefix(1);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs("usage: msgdump FILE...\n", stderr);
    return 1;
  }
  bool ok = true;
  // dump stands to the left of && so that the files behind a failed one are still shown.
  for (int i = 1; i < argc; ++i) ok = dump(argv[i]) && ok;
  return ok ? 0 : 1;
}
