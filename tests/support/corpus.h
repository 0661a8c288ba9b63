// Speech corpus for tests: raw 16-bit little-endian mono PCM files in
// ${BRINDLE_CORPUS:-$HOME/.cache/brindle/corpus}/<rate>/*.s16, created by
// scripts/fetch-corpus.
//
// Tests that need real speech use BRINDLE_CORPUS_FILES_OR_SKIP: a missing
// corpus skips the test on a developer machine and fails it when the
// environment variable CI is set, so that CI never passes without it.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace brindle::test {

// Directory of the corpus (it may not exist).
std::filesystem::path corpus_root();

// The .s16 files recorded at rate_hz, sorted by name; empty when the corpus
// or the rate's directory is missing.
std::vector<std::filesystem::path> corpus_files(int32_t rate_hz);

// Samples of a raw s16le file (empty if it cannot be read).
std::vector<int16_t> load_s16(const std::filesystem::path& file);

// True when the environment variable CI is set: a missing corpus is a failure.
bool corpus_required();

// Message naming the directory that was searched.
std::string corpus_missing_message(int32_t rate_hz);

}  // namespace brindle::test

// Declares `var` as the corpus files of `rate_hz`; when there are none, skips
// the test (CI unset) or fails it (CI set). Use inside a TEST body.
#define BRINDLE_CORPUS_FILES_OR_SKIP(var, rate_hz)                                         \
    const std::vector<std::filesystem::path> var = ::brindle::test::corpus_files(rate_hz); \
    if (var.empty()) {                                                                     \
        if (::brindle::test::corpus_required()) {                                          \
            FAIL() << ::brindle::test::corpus_missing_message(rate_hz);                    \
        }                                                                                  \
        GTEST_SKIP() << ::brindle::test::corpus_missing_message(rate_hz);                  \
    }
