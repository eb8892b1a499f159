// Reads a command's arguments from the arguments object that the page sent,
// one key at a time, converting each to its declared type. Every refusal is
// the bridge's own text, naming the command and the key:
//   invalid args `{key}` for command `{command}`: {cause}
// Extra keys are ignored; a key that a command reads may appear only once.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "base/json_reader.h"
#include "base/result.h"

namespace uvo {

// The argument "payload" of save_vault_file: the suggested name and the text.
struct SavePayload {
  std::string filename;
  std::string text;
};

class CommandArgs {
 public:
  // Parses the arguments text; an empty text or null counts as no arguments.
  static Result<CommandArgs> parse(std::string_view command, std::string_view args_json);

  Result<std::string> text(std::string_view key) const;
  Result<std::optional<std::string>> optional_text(std::string_view key) const;
  Result<Bytes> bytes(std::string_view key) const;
  Result<std::vector<std::string>> texts(std::string_view key) const;
  Result<SavePayload> save_payload(std::string_view key) const;

 private:
  CommandArgs(std::string command, json::Value object)
      : command_(std::move(command)), object_(std::move(object)) {}

  // The value under key, or the refusal for a missing or repeated key.
  // With optional set, a missing key gives null instead of a refusal.
  Result<const json::Value*> lookup(std::string_view key, bool optional) const;
  std::string refusal(std::string_view key, std::string_view cause) const;
  // The elements of the sequence under key, each read by `read`.
  template <class T>
  Result<std::vector<T>> sequence(std::string_view key,
                                  Result<T> (*read)(const json::Value&)) const;

  std::string command_;
  json::Value object_;
};

}  // namespace uvo
