// Compiled by the expected_result_* tests only: an engine result dropped without a (void) must not
// compile under -Werror=unused-result.
#include "obrinda/common/io_error.hpp"

obrinda::common::IoResult<int> answer() { return 42; }

int main() {
#ifdef DISCARD
  answer();
#else
  (void)answer();  // dropped on purpose, said so
#endif
  return 0;
}
