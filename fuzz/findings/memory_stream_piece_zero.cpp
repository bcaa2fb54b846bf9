// memory_stream_open takes any request size; with 0, memory_stream_run
// never returns before the input has ended: each process call of 0 bytes
// returns 0, which is not less than the request, so the loop goes on. A
// negative size gives MEMORY_STREAM_FAULT instead. The Python package and
// the WebAssembly module pass fixed positive sizes, so neither reaches it.
// Expected: open refuses a request size below 1.
//
// Build against build/fuzz (from the repository's root):
//   clang++-14 -std=c++20 -fsanitize=address,undefined,fuzzer-no-link \
//     -I tools/memory_stream -I host/include -I plugin \
//     fuzz/findings/memory_stream_piece_zero.cpp \
//     build/fuzz/tools/memory_stream/libtq8_memory_stream.a -Lbuild/fuzz/host \
//     -lplinth32 -Wl,-rpath,$PWD/build/fuzz/host -o /tmp/piece_zero
//   timeout 10 /tmp/piece_zero build/fuzz/plugin/tq8codec.so  # exits 124
#include <cstdio>

#include "memory_stream.h"
#include "plinth_client.h"

int main(int, char **argv) {
  PluginHost host;
  std::string error;
  if (!plugin_host_load(&host, argv[1], &error)) {
    std::puts(error.c_str());
    return 1;
  }
  for (int piece : {-5, 0}) {
    MemoryStream m;
    if (!memory_stream_open(&m, host.encoder, piece, 0)) {
      std::printf("piece %d: refused at open\n", piece);
      continue;
    }
    uint8_t *destination = nullptr;
    memory_stream_reserve_input(&m, 100, &destination);
    std::printf("piece %d: ", piece);
    std::fflush(stdout);
    std::printf("run status %d\n", memory_stream_run(&m, false));
    memory_stream_close(&m);
  }
  return 0;
}
