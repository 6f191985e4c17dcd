// The libFuzzer entry of one target; ZARN_FUZZ_ENTRY names its function.
#include <cstddef>
#include <cstdint>

#include "FuzzEntries.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return ZARN_FUZZ_ENTRY(data, size);
}
