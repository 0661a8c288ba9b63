/*
 * Converts multi-stage NLSF codebooks between three forms: constant tables reached through
 * pointers, vectors that own their data, and C++ header text. copy_book turns the first into the
 * second, view() lends the second out again as an NlsfCodebook, and codebooks_header prints it as
 * source that compiles to the same structure. In all of them the per-stage CDFs lie end to end in
 * stage order, and the stage sizes in the layout must agree with the data held for each stage.
 */
#include "tools/train/codebook_io.h"

#include <sstream>

namespace brindle::train {

// Rebuilds the pointer form from the current vectors on every call. The result only borrows this
// object's storage, so call it again after changing the data, and don't use it beyond the object's
// life.
const NlsfCodebook& TrainedBook::view() {
    const size_t n = layout.stage_sizes.size();
    stages_.assign(n, NlsfStage{});
    cdf_.clear();
    for (size_t s = 0; s < n; ++s) cdf_.insert(cdf_.end(), cdfs[s].begin(), cdfs[s].end());
    // Pointers into cdf_ are taken only now that it is complete, as a later insert could
    // reallocate it. Stages of 32 and 8 vectors have 33 and 9 CDF entries, so the second starts at
    // offset 33.
    stage_cdfs_.assign(n, nullptr);
    size_t offset = 0;
    for (size_t s = 0; s < n; ++s) {
        stages_[s] = {layout.stage_sizes[s], vectors[s].data(), rates_q5[s].data()};
        stage_cdfs_[s] = cdf_.data() + offset;
        offset += cdfs[s].size();
    }
    book_ = NlsfCodebook{
        static_cast<int32_t>(n),     stages_.data(), layout.min_spacing_q15.data(), cdf_.data(), stage_cdfs_.data(),
        layout.start_indices.data(), layout.order};
    return book_;
}

// Array lengths come from the book, while the layout is stored unchecked, so its order and stage
// sizes must match the book's.
TrainedBook copy_book(const BookLayout& layout, const NlsfCodebook& book) {
    TrainedBook t;
    t.layout = layout;
    for (int32_t s = 0; s < book.stage_count; ++s) {
        const int32_t k = book.stages[s].vector_count;
        t.vectors.emplace_back(book.stages[s].vectors, book.stages[s].vectors + k * book.order);
        t.rates_q5.emplace_back(book.stages[s].rates_q5, book.stages[s].rates_q5 + k);
        t.cdfs.emplace_back(book.stage_cdfs[s], book.stage_cdfs[s] + k + 1);
    }
    return t;
}

namespace {

// The line break comes before each group, so callers end their text right after the opening brace.
// The cast prints even char-sized values as numbers.
template <typename T>
void write_list(std::ostringstream& out, const std::vector<T>& values, size_t per_line) {
    for (size_t i = 0; i < values.size(); ++i) {
        out << (i % per_line == 0 ? "\n   " : "") << ' ' << static_cast<int64_t>(values[i]) << ',';
    }
    out << '\n';
}

void write_book(std::ostringstream& out, const TrainedBook& b) {
    const std::string p = "nlsf_" + b.layout.name;
    const size_t order = static_cast<size_t>(b.layout.order);
    const size_t stages = b.layout.stage_sizes.size();
    out << "\n// " << b.layout.title << ".\n";
    for (size_t s = 0; s < stages; ++s) {
        const std::vector<int16_t>& v = b.vectors[s];
        out << "\ninline constexpr std::array<int16_t, " << v.size() << "> " << p << "_vectors_s" << s << " = {\n";
        // Needs a positive order and a whole number of vectors: 320 values at order 10 give rows 0
        // to 31.
        for (size_t k = 0; k * order < v.size(); ++k) {
            out << "   ";
            for (size_t i = 0; i < order; ++i) out << ' ' << v[k * order + i] << ',';
            out << "  // " << k << '\n';
        }
        out << "};\n";
        out << "inline constexpr std::array<int16_t, " << b.rates_q5[s].size() << "> " << p << "_rates_q5_s" << s
            << " = {";
        write_list(out, b.rates_q5[s], 16);
        out << "};\n";
    }
    size_t cdf_size = 0;
    for (const auto& c : b.cdfs) cdf_size += c.size();
    out << "\ninline constexpr std::array<uint16_t, " << cdf_size << "> " << p << "_cdf = {";
    for (size_t s = 0; s < stages; ++s) {
        out << "\n    // stage " << s;
        write_list(out, b.cdfs[s], 12);
    }
    out << "};\n";
    out << "inline constexpr std::array<const uint16_t*, " << stages << "> " << p << "_stage_cdfs = {\n";
    size_t offset = 0;
    for (size_t s = 0; s < stages; ++s) {
        out << "    " << p << "_cdf.data() + " << offset << ",\n";
        offset += b.cdfs[s].size();
    }
    out << "};\n";
    // The pointed-to arrays are already written above, since these initialisers name them.
    out << "inline constexpr std::array<NlsfStage, " << stages << "> " << p << "_stages = {{\n";
    for (size_t s = 0; s < stages; ++s) {
        out << "    {" << b.layout.stage_sizes[s] << ", " << p << "_vectors_s" << s << ".data(), " << p << "_rates_q5_s"
            << s << ".data()},\n";
    }
    out << "}};\n";
    // The declared size is order + 1: extra values would not compile, and missing ones would
    // silently become zero.
    out << "inline constexpr std::array<int32_t, " << order + 1 << "> " << p << "_min_spacing_q15 = {";
    write_list(out, b.layout.min_spacing_q15, 17);
    out << "};\n";
    out << "inline constexpr std::array<int32_t, " << stages << "> " << p << "_start_indices = {";
    write_list(out, b.layout.start_indices, 10);
    out << "};\n";
    // Initialised by position, so the sequence must match the fields of NlsfCodebook, as in
    // view().
    out << "inline constexpr NlsfCodebook " << p << "_codebook = {\n"
        << "    " << stages << ", " << p << "_stages.data(), " << p << "_min_spacing_q15.data(), " << p
        << "_cdf.data(),\n    " << p << "_stage_cdfs.data(), " << p << "_start_indices.data(), " << b.layout.order
        << ",\n};\n";
}

}  // namespace

// The preamble goes out verbatim and must end with a newline. Layout names must differ between
// books because they prefix the identifiers.
std::string codebooks_header(const std::vector<TrainedBook>& books, const std::string& preamble) {
    std::ostringstream out;
    out << preamble
        << "#pragma once\n\n"
           "#include <array>\n"
           "#include <cstdint>\n\n"
           "#include \"codec/tables/nlsf_codebook.h\"\n\n"
           "namespace brindle {\n";
    for (const TrainedBook& b : books) write_book(out, b);
    out << "\n}  // namespace brindle\n";
    return out.str();
}

}  // namespace brindle::train
