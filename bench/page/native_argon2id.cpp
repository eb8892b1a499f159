// Times native libsodium Argon2id 1.3 with a 32-byte output, for comparison
// with the page's WebAssembly build.
//   page_native_argon2id OPSLIMIT MEMLIMIT_BYTES RUNS
// Prints one line of JSON: {"ms": [per-run milliseconds...]}.
#include <sodium.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

double time_one(unsigned long long ops, size_t mem) {
  unsigned char key[32];
  unsigned char salt[crypto_pwhash_SALTBYTES];
  randombytes_buf(salt, sizeof salt);
  const char phrase[] = "bench-phrase-words-42";
  const auto start = std::chrono::steady_clock::now();
  const int rc = crypto_pwhash(key, sizeof key, phrase, sizeof phrase - 1, salt, ops, mem,
                               crypto_pwhash_ALG_ARGON2ID13);
  const auto end = std::chrono::steady_clock::now();
  sodium_memzero(key, sizeof key);
  if (rc != 0) {
    std::fprintf(stderr, "crypto_pwhash failed (out of memory?)\n");
    std::exit(1);
  }
  return std::chrono::duration<double, std::milli>(end - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 || sodium_init() < 0) {
    std::fprintf(stderr, "usage: page_native_argon2id OPSLIMIT MEMLIMIT_BYTES RUNS\n");
    return 2;
  }
  const unsigned long long ops = std::stoull(argv[1]);
  const size_t mem = std::stoull(argv[2]);
  const int runs = std::stoi(argv[3]);
  std::string out = "{\"ms\": [";
  for (int i = 0; i < runs; ++i) {
    if (i > 0)
      out += ", ";
    out += std::to_string(time_one(ops, mem));
  }
  out += "]}\n";
  std::fputs(out.c_str(), stdout);
  return 0;
}
