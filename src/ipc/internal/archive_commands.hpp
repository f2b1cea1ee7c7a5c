#pragma once
// IPC bodies of the archive job commands.

#include "runtime/asio.hpp"
#include "src/archive/jobs.hpp"
#include "src/ipc/decode.hpp"

namespace nolvo::ipc {

// Reads the job request from its tagged JSON form; the decoding text on failure.
Result<archive::ArchiveJobRequest> decode_archive_job_request(const OrderedJson& value);

runtime::Task<host::IpcReply> start_archive_job_command(Args args);
host::IpcReply cancel_archive_job_command(Args& args);

}  // namespace nolvo::ipc
