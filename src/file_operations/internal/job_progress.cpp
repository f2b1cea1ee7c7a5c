/*
 * Writes a progress report as a JSON object, passing both strings through a lossy UTF-8 conversion
 * and leaving out a count that is not set.
 */
#include "src/file_operations/internal/job_progress.hpp"

#include "base/unicode.hpp"

namespace nolvo::file_operations {

void to_json(OrderedJson& j, const JobProgress& p) {
  j = OrderedJson::object();
  j["jobId"] = unicode::lossy_utf8(p.job_id);
  j["percent"] = p.message.percent;
  j["detail"] = unicode::lossy_utf8(p.message.detail);
  if (p.message.processed_count) j["processedCount"] = *p.message.processed_count;
  if (p.message.total_count) j["totalCount"] = *p.message.total_count;
}

}  // namespace nolvo::file_operations
