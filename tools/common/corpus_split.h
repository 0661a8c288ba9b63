// The corpus split shared by the trainer and eval: whole speakers (and
// whole languages of the letter and syllable sets) are held out, so that
// held-out figures come from voices training never heard.
#pragma once

#include <string>

namespace brindle::tools {

// True for files of the held-out part (names as in the corpus manifest).
inline bool is_held_out(const std::string& name) {
    // English sentences: three speakers of the codec2 set. Letters and
    // syllables: five languages, both sets.
    static const char* const held[] = {"c2-vk5qi", "c2-morig", "c2-hts2a"};
    for (const char* h : held) {
        if (name == h) return true;
    }
    static const char* const languages[] = {"de", "fr", "he", "ru", "tn"};
    for (const char* lang : languages) {
        const std::string prefix = std::string("kl-") + lang + "-";
        if (name.rfind(prefix, 0) == 0) return true;
    }
    // Telephone prompts, one speaker per language (en and es share one):
    // the French and the Russian speaker, both forms of their recordings.
    return name.rfind("ast-fr-", 0) == 0 || name.rfind("ast-ru-", 0) == 0;
}

}  // namespace brindle::tools
