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
  BoundMember(ArgSpec spec, std::function<void(T&, const OrderedJson&)> set) : spec(spec), set(std::move(set)) {}
  // A member of a base of T (a request that adds members to the inputs it carries).
  template <class B>
    requires(std::is_base_of_v<B, T> && !std::is_same_v<B, T>)
  BoundMember(BoundMember<B> base)
      : spec(base.spec), set([set = std::move(base.set)](T& out, const OrderedJson& v) { set(out, v); }) {}

  ArgSpec spec;
  // Sets the member from its converted value; never called for null (absent or null optional).
  std::function<void(T&, const OrderedJson&)> set;
};

template <class M>
inline constexpr bool kIsOptional = false;
template <class M>
inline constexpr bool kIsOptional<std::optional<M>> = true;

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

  // A converted record or list of records as M: T, std::vector<T>, or an optional of either
  // (none for null).
  template <class M>
  M read_as(const OrderedJson& converted) const {
    if constexpr (kIsOptional<M>) {
      if (converted.is_null()) return std::nullopt;
      return read_as<typename M::value_type>(converted);
    } else if constexpr (std::is_same_v<M, std::vector<T>>) {
      std::vector<T> out;
      out.reserve(converted.size());
      for (const OrderedJson& item : converted) out.push_back(read(item));
      return out;
    } else {
      static_assert(std::is_same_v<M, T>);
      return read(converted);
    }
  }

  std::vector<std::function<void(T&, const OrderedJson&)>> setters;  // one per member, in order
};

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

// A member that is a record or a list of records (a record kind), read by that record's binding.
template <class T, class M, class E>
BoundMember<T> bind(ArgSpec spec, M T::*member, const BoundRecord<E>& record) {
  spec.record = &record;
  return {spec, [member, &record](T& out, const OrderedJson& v) { out.*member = record.template read_as<M>(v); }};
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

// The list of records `key` of a call (kRecords, kOptRecords); none for an absent optional list,
// while an empty list stays an empty list.
template <class T>
std::optional<std::vector<T>> read_records(Args& args, std::string_view key, ArgKind kind,
                                           const BoundRecord<T>& record) {
  return record.template read_as<std::optional<std::vector<T>>>(args.value({key, kind, &record}));
}

}  // namespace nolvo::ipc
