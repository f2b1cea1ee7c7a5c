#pragma once
// A record bound to the struct it fills: each member is written once, as its key, its kind and
// the struct member it sets, so the spec that decodes a record and the code that reads it into
// the struct cannot drift apart.

#include <functional>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "src/ipc/decode.hpp"

namespace nolvo::ipc {

template <class T>
struct BoundMember {
  ArgSpec spec;
  // Sets the member from its converted value; never called for null (absent or null optional).
  std::function<void(T&, const OrderedJson&)> set;
};

template <class T>
struct BoundRecord : RecordSpec {
  BoundRecord(std::string_view name, std::vector<BoundMember<T>> bound) : RecordSpec{name, {}} {
    for (auto& m : bound) {
      members.push_back(m.spec);
      setters.push_back(std::move(m.set));
    }
  }

  // The struct of a record converted by this spec (convert() in decode.hpp); members left out
  // or null keep the struct's defaults, and so does an absent optional record (null).
  T read(const OrderedJson& converted) const {
    T out{};
    if (!converted.is_object()) return out;
    for (size_t i = 0; i < members.size(); ++i) {
      auto it = converted.find(std::string(members[i].key));
      if (it != converted.end() && !it->is_null()) setters[i](out, *it);
    }
    return out;
  }

  std::vector<std::function<void(T&, const OrderedJson&)>> setters;  // one per member, in order
};

template <class M>
inline constexpr bool kIsOptional = false;
template <class M>
inline constexpr bool kIsOptional<std::optional<M>> = true;

// A member stored as it converts (a text, a flag, a number, a list of texts, an optional one).
template <class T, class M>
BoundMember<T> bind(ArgSpec spec, M T::*member) {
  return {spec, [member](T& out, const OrderedJson& v) {
            if constexpr (kIsOptional<M>) {
              out.*member = v.get<typename M::value_type>();
            } else {
              out.*member = v.get<M>();
            }
          }};
}

// A member read by a function of its own (a variant by name into an enum).
template <class T>
BoundMember<T> bind(ArgSpec spec, void (*set)(T&, const OrderedJson&)) {
  return {spec, set};
}

// The record `key` of a call, read into its struct.
template <class T>
T read_record(Args& args, std::string_view key, ArgKind kind, const BoundRecord<T>& record) {
  return record.read(args.value({key, kind, &record}));
}

}  // namespace nolvo::ipc
