// The codec in memory: CRC-16 over 100 MB, the decoder (output buffer
// flushed to a host that discards it) and the encoder, on a text corpus and a
// binary corpus.  The corpora are the files SFX_BENCH_TEXT and
// SFX_BENCH_BINARY when set (bench/codec_peers.sh sets them), else built from
// /usr/include and /usr/lib in sorted order.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "codec/crc16.h"
#include "codec/decoder.h"
#include "codec/encoder.h"
#include "host/host_wrapper.h"
#include "extract/extractor_state.h"
#include "tests/support/decoder_buffers.h"

namespace {

// 64 MiB, or 67,108,864 bytes. The cap applies only to corpora built from a directory tree; a file
// named in the environment is read whole.
constexpr size_t kCorpusSize = 64u << 20;

// Returns at most limit bytes. A file that cannot be opened yields an empty vector, the same as an
// empty file.
std::vector<uint8_t> ReadFile(const std::string& path, size_t limit) {
  std::ifstream in(path, std::ios::binary);
  std::vector<uint8_t> bytes;
  char chunk[1 << 16];
  // The last chunk of a file usually comes up short, which puts the stream in a failed state
  // though its bytes are good. Testing gcount keeps those bytes, and the next read then gets 0 and
  // ends the loop.
  while (bytes.size() < limit && in.read(chunk, sizeof chunk).gcount() > 0) {
    bytes.insert(bytes.end(), chunk, chunk + in.gcount());
  }
  if (bytes.size() > limit) bytes.resize(limit);
  return bytes;
}

// Regular files below root whose names pass keep, in byte order of their
// paths, concatenated up to kCorpusSize.
template <typename Keep>
std::vector<uint8_t> BuildCorpus(const char* root, Keep keep) {
  std::vector<std::string> paths;
  std::error_code error;
  // With an error code nothing throws: a failed open or step leaves the end iterator, so the walk
  // stops with the paths found so far.
  for (auto it = std::filesystem::recursive_directory_iterator(root, error);
       it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
    // is_regular_file follows links, so links are refused separately; otherwise a library and the
    // links naming it would enter the corpus several times.
    if (it->is_regular_file(error) && !it->is_symlink(error) && keep(it->path().string())) {
      paths.push_back(it->path().string());
    }
  }
  // Directory order is unspecified; sorting gives the same files the same corpus on each run.
  std::sort(paths.begin(), paths.end());
  std::vector<uint8_t> corpus;
  for (const std::string& path : paths) {
    if (corpus.size() >= kCorpusSize) break;
    std::vector<uint8_t> bytes = ReadFile(path, kCorpusSize - corpus.size());
    corpus.insert(corpus.end(), bytes.begin(), bytes.end());
  }
  return corpus;
}

// Built on first use and kept for the life of the process, so benchmarks share one copy and the
// returned reference stays valid.
const std::vector<uint8_t>& Corpus(bool text) {
  static std::vector<uint8_t> corpora[2];
  std::vector<uint8_t>& corpus = corpora[text ? 0 : 1];
  if (corpus.empty()) {
    const char* file = std::getenv(text ? "SFX_BENCH_TEXT" : "SFX_BENCH_BINARY");
    if (file != nullptr) {
      corpus = ReadFile(file, SIZE_MAX);
    } else if (text) {
      corpus = BuildCorpus("/usr/include", [](const std::string&) { return true; });
    } else {
      corpus = BuildCorpus("/usr/lib", [](const std::string& path) {
        return path.find(".so") != std::string::npos;
      });
    }
  }
  return corpus;
}

const std::vector<uint8_t>& Stream(bool text) {
  static std::vector<uint8_t> streams[2];
  std::vector<uint8_t>& stream = streams[text ? 0 : 1];
  // Encoded once per corpus, outside the decoder's timed loop.
  if (stream.empty()) stream = EncodeMember(Corpus(text).data(), Corpus(text).size());
  return stream;
}

// Reads the stream from memory and throws the output away, so only the
// decoder, its checksum and the buffer traffic are timed.
class DiscardHost : public HostWrapper {
 public:
  void Reset(const std::vector<uint8_t>* stream) {
    stream_ = stream;
    position_ = 0;
  }
  uint32_t Read(HostHandle, void* buffer, uint32_t count, uint32_t* done) override {
    // At the end of the stream rest is 0, so the call succeeds with 0 bytes, which the decoder
    // takes as the end of its input.
    size_t rest = stream_->size() - position_;
    *done = static_cast<uint32_t>(std::min<size_t>(count, rest));
    std::memcpy(buffer, stream_->data() + position_, *done);
    position_ += *done;
    return kHostOk;
  }
  // Reports the full count as written, since the decoder treats a shorter one as a failed write.
  uint32_t Write(HostHandle, const void*, uint32_t count, uint32_t* done) override {
    *done = count;
    return kHostOk;
  }

 private:
  const std::vector<uint8_t>* stream_ = nullptr;
  size_t position_ = 0;
};

void BM_Crc16(benchmark::State& state) {
  std::vector<uint8_t> data(100u << 20);
  // Cheap repeatable filler that varies from byte to byte: i = 1 gives 2654435761 >> 13 = 324027,
  // whose low byte is 187.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 2654435761u >> 13);
  uint16_t crc = 0;
  for (auto _ : state) {
    // Each pass continues from the last CRC, so no pass can be dropped or hoisted out of the loop.
    crc = UpdateChecksum(crc, data.data(), data.size());
    benchmark::DoNotOptimize(crc);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}
BENCHMARK(BM_Crc16)->Unit(benchmark::kMillisecond);

void BM_Decode(benchmark::State& state) {
  bool text = state.range(0) == 0;
  const std::vector<uint8_t>& stream = Stream(text);
  UseDecoderBuffers();
  DiscardHost host;
  Host* previous = SetHost(&host);
  for (auto _ : state) {
    // A pass consumes the stream, so each one starts with a rewind.
    host.Reset(&stream);
    extractorState.runningChecksum = 0;
    // The handles are arbitrary, as DiscardHost ignores them.
    if (DecodeMember(extractorState, 1, 1) != DecodeResult::kOk) {
      state.SkipWithError("decoding failed");
    }
  }
  // The host is a local object, so the previous one goes back before it is destroyed.
  SetHost(previous);
  // Counts decoded bytes, not stream bytes, so the rate compares directly with the encoder's.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Corpus(text).size()));
  state.SetLabel(text ? "text" : "binary");
}
BENCHMARK(BM_Decode)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_Encode(benchmark::State& state) {
  bool text = state.range(0) == 0;
  const std::vector<uint8_t>& corpus = Corpus(text);
  size_t streamSize = 0;
  for (auto _ : state) {
    std::vector<uint8_t> stream = EncodeMember(corpus.data(), corpus.size());
    streamSize = stream.size();
    benchmark::DoNotOptimize(stream.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * corpus.size()));
  // Encoded size over original size: 0.4 means the stream takes 40% of the corpus, so lower is
  // better.
  state.counters["ratio"] = static_cast<double>(streamSize) / static_cast<double>(corpus.size());
  state.SetLabel(text ? "text" : "binary");
}
BENCHMARK(BM_Encode)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
