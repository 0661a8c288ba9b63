// Replays a fuzz target's kept inputs as an ordinary test: every file in
// fuzz/corpus/<target>/ (seeds, inputs merged in by scripts/fuzz and the
// minimised crashes) goes through the target's LLVMFuzzerTestOneInput.
// A target that finds a fault aborts, so the file is named before it runs.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace brindle::fuzz {

using FuzzEntry = int (*)(const uint8_t* data, size_t size);

// fuzz/corpus/<target>, found next to this header.
inline std::filesystem::path corpus_dir(const std::string& target) {
    return std::filesystem::path(__FILE__).parent_path() / "corpus" / target;
}

inline std::vector<std::filesystem::path> corpus_inputs(const std::string& target) {
    std::vector<std::filesystem::path> files;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(corpus_dir(target), ec)) {
        if (entry.is_regular_file(ec) && entry.path().filename().string().front() != '.') {
            files.push_back(entry.path());
        }
    }
    std::sort(files.begin(), files.end());
    return files;
}

inline void replay_corpus(const std::string& target, FuzzEntry entry) {
    const std::vector<std::filesystem::path> files = corpus_inputs(target);
    ASSERT_FALSE(files.empty()) << "no inputs in " << corpus_dir(target);
    for (const auto& file : files) {
        std::ifstream in(file, std::ios::binary);
        ASSERT_TRUE(in) << "cannot read " << file;
        const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::fprintf(stderr, "replaying %s\n", file.string().c_str());
        // An empty file still runs; the copy is exactly as long as the input.
        const std::vector<uint8_t> exact(bytes);
        EXPECT_EQ(entry(exact.data(), exact.size()), 0) << file;
    }
}

}  // namespace brindle::fuzz
