// Build tool: compresses each page asset with Brotli into one blob and writes
// the C++ table that maps each asset's key to its bytes inside the blob.
// Usage: uvo_embed_assets OUT.cpp OUT.bin UI_DIR FILE...
#include <brotli/encode.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "cmake/blob_digest.h"

namespace {

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

bool compress(const std::string& raw, std::string& out) {
  size_t size = BrotliEncoderMaxCompressedSize(raw.size());
  out.resize(size == 0 ? raw.size() + 1024 : size);
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                             raw.size(), reinterpret_cast<const uint8_t*>(raw.data()), &size,
                             reinterpret_cast<uint8_t*>(out.data())))
    return false;
  out.resize(size);
  return true;
}

// Writes text as a C++ string literal.
std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\')
      out += '\\';
    out += c;
  }
  return out + "\"";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::cerr << "usage: uvo_embed_assets OUT.cpp OUT.bin UI_DIR FILE...\n";
    return 2;
  }
  const std::filesystem::path out_cpp = argv[1], out_bin = argv[2], ui_dir = argv[3];
  std::filesystem::create_directories(out_cpp.parent_path());
  std::string blob;
  std::ostringstream table;
  for (int i = 4; i < argc; ++i) {
    const std::filesystem::path file = argv[i];
    const std::string key = "/" + std::filesystem::relative(file, ui_dir).generic_string();
    const std::string raw = read_file(file);
    std::string packed;
    if (!compress(raw, packed)) {
      std::cerr << "uvo_embed_assets: cannot compress " << file << "\n";
      return 1;
    }
    table << "    {" << quoted(key) << ", {uvo_asset_blob + " << blob.size() << ", "
          << packed.size() << "}, " << raw.size() << "},\n";
    blob += packed;
  }
  std::ofstream(out_bin, std::ios::binary) << blob;
  std::ofstream cpp(out_cpp);
  cpp << "// Generated from ui/ by uvo_embed_assets; do not edit.\n"

      << "#include \"shell/embedded_assets.h\"\n\n"
      << "__asm__(\".section .rodata\\n.balign 16\\n.hidden uvo_asset_blob\\n"
      << ".globl uvo_asset_blob\\nuvo_asset_blob:\\n.incbin \\\"" << out_bin.string()
      << "\\\"\\n.byte 0\\n.previous\\n\");\n"
      << "extern \"C\" const unsigned char uvo_asset_blob[];\n"
      << "[[maybe_unused]] constexpr unsigned long long kBlobDigest = 0x" << std::hex
      << blob_digest(blob) << std::dec << "ull;\n\n"
      << "namespace uvo {\n\nstd::span<const EmbeddedAsset> embedded_assets() {\n"
      << "  static const EmbeddedAsset table[] = {\n"
      << table.str() << "  };\n  return table;\n}\n\n}  // namespace uvo\n";
  return cpp ? 0 : 1;
}
