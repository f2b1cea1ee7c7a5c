#pragma once
// Reads of a mapped file past its end raise SIGBUS, which ends the process: another program
// that truncates a live index file would take the file manager down with the next query.
// Registered mappings are watched by one process-wide SIGBUS handler: a fault inside one maps
// zero pages over the rest of it, counts the fault and notes the damage on the faulting thread
// (damage_note.hpp); the read then goes on over zeros, which every reader of index bytes
// already refuses or decodes as harmless data, and the per-segment caller turns the note into
// a DataCorruption error. Faults anywhere else go to the handler that was there before.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace obrinda::directory {

// Watches [addr, addr + len), a read-only mapping of a whole file; a fault in it adds one to
// `*faults`, which must outlive the registration. Nothing when every slot is taken (the caller
// then reads the file without a mapping).
std::optional<std::size_t> register_guarded_mapping(const void* addr, std::size_t len,
                                                    std::atomic<std::uint64_t>* faults);
// Ends the watch; call before unmapping.
void unregister_guarded_mapping(std::size_t slot);

}  // namespace obrinda::directory
