/*
 * Builds the settings for the open and save dialogs and turns a dialog's answer, a path or a URL,
 * into a local filesystem path. A save request's filter follows its suggested name's extension,
 * and its start folder comes from HOME or USERPROFILE. URL answers pass a scheme and host check,
 * then percent decoding, and both kinds of answer end in the same NUL check.
 */
#include "app/file_dialogs.h"

#include <cstdlib>
#include <system_error>

#include "base/hex.h"

namespace uvo {

namespace {

// Only the last four characters are compared, lowercased in place, so "Sheet.TXT" counts while
// "txt" alone, three characters, does not.
bool ends_with_txt(const std::string& filename) {
  if (filename.size() < 4)
    return false;
  std::string tail = filename.substr(filename.size() - 4);
  for (char& c : tail)
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
  return tail == ".txt";
}

Result<std::string> percent_decode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out.push_back(text[i]);
      continue;
    }
    std::uint8_t byte = 0;
    // Each "%" takes the next two characters as one hex byte, so "%20" gives a space, and the loop
    // then skips those two.
    if (!hex_to_bytes(text.substr(i + 1, 2), std::span(&byte, 1)))
      return fail(std::string("malformed percent escape in URL"));
    out.push_back(static_cast<char>(byte));
    i += 2;
  }
  return out;
}

// The system cuts a path at its first NUL, so such a path would name
// another file than the one the answer shows.
Result<std::filesystem::path> path_without_nul(std::string path) {
  if (path.find('\0') != std::string::npos)
    return fail(std::string("path holds a NUL byte"));
  return std::filesystem::path(std::move(path));
}

std::optional<std::string> environment(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr)
    return std::nullopt;
  return std::string(value);
}

}  // namespace

FileDialogRequest open_vault_request() {
  FileDialogRequest request;
  request.title = "Open a vault";
  request.filter = FileFilter{"Vault", {"json", "vault", "txt"}};
  return request;
}

FileDialogRequest save_vault_request(const std::string& filename,
                                     std::optional<std::filesystem::path> start_folder) {
  FileDialogRequest request;
  request.title = "Save vault file";
  request.filter = ends_with_txt(filename) ? FileFilter{"Recovery sheet", {"txt"}}
                                           : FileFilter{"Vault", {"json"}};
  request.start_folder = std::move(start_folder);
  request.suggested_name = filename;
  return request;
}

std::optional<std::filesystem::path> save_start_folder(std::optional<std::string> home,
                                                       std::optional<std::string> userprofile) {
  // HOME wins whenever it is set; USERPROFILE is only the fallback.
  std::optional<std::string> chosen = home ? home : userprofile;
  if (!chosen)
    return std::nullopt;
  std::filesystem::path folder(*chosen);
  std::error_code error;
  std::filesystem::path downloads = folder / "Downloads";
  // The error_code overload keeps is_directory from throwing, so a missing or unreadable Downloads
  // falls back to the home folder itself.
  if (std::filesystem::is_directory(downloads, error))
    return downloads;
  return folder;
}

std::optional<std::filesystem::path> save_start_folder_from_environment() {
  return save_start_folder(environment("HOME"), environment("USERPROFILE"));
}

Result<std::filesystem::path> answer_to_local_path(const DialogAnswer& answer) {
  if (answer.kind == DialogAnswer::Kind::Path)
    return path_without_nul(answer.value);
  const std::string& url = answer.value;
  constexpr std::string_view scheme = "file://";
  if (url.size() < scheme.size() || url.compare(0, scheme.size(), scheme) != 0)
    return fail(std::string("URL is not a file URL"));
  std::string_view rest = std::string_view(url).substr(scheme.size());
  std::size_t slash = rest.find('/');
  std::string_view host = rest.substr(0, slash);
  if (!host.empty() && host != "localhost")
    return fail(std::string("file URL names another host"));
  if (slash == std::string_view::npos)
    return fail(std::string("file URL has no path"));
  std::string_view path = rest.substr(slash);
  path = path.substr(0, path.find_first_of("?#"));
  auto decoded = percent_decode(path);
  if (!decoded)
    return decoded.failure();
  return path_without_nul(std::move(decoded).value());
}

}  // namespace uvo
