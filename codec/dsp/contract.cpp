/*
 * Prints a broken contract and its call site to stderr, then aborts; without contracts it defines
 * nothing.
 */
#include "codec/dsp/contract.h"

#if BRINDLE_CONTRACTS_ENABLED
#include <cstdio>
#include <cstdlib>

namespace brindle {

void contract_violated(const char* what, const CallSite& site) {
    std::fprintf(stderr, "%s:%u: contract violated in %s: %s\n", site.file_name(), static_cast<unsigned>(site.line()),
                 site.function_name(), what);
    // Returning here would break the [[noreturn]] declaration.
    std::abort();
}

}  // namespace brindle
#endif
