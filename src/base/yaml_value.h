// Typed values from YAML. The YAML reader leaves plain scalars untyped; this
// module resolves them the way a YAML 1.2 core-schema reader does, so that
// what a user writes keeps its type:
//   null, Null, NULL, ~ and the empty scalar   -> null
//   true/True/TRUE, false/False/FALSE          -> boolean
//   123, -7, 0o17, 0x1F                        -> integer (beyond 64 bits: the
//                                                 nearest floating-point number)
//   1.5, -2e3, .5, .inf, -.Inf, .nan           -> floating-point number (the
//                                                 nearest; beyond the range of a
//                                                 double an infinity)
//   anything else                              -> text
// A quoted scalar ('8080', "true") is always text, and so is one tagged !!str.
// `yes`, `no`, `on` and `off` are texts, as YAML 1.2 has it.
#pragma once

#include <boost/json.hpp>
#include <cstddef>
#include <string>
#include <string_view>

namespace YAML {
class Node;
}

namespace tr::yaml {

// ResolvePlain: the typed value of a plain (unquoted, untagged) scalar.
boost::json::value ResolvePlain(std::string_view text);

// The limits of ToJSON: how deep mappings and lists may nest, and how many
// values one conversion may make (far more than any record holds, far fewer
// than aliases can multiply a small document into).
inline constexpr std::size_t kMaxDepth = 128;
inline constexpr std::size_t kMaxValues = std::size_t{1} << 20;

// ToJSON converts a node and everything below it, aliases expanded. Mapping
// keys are taken as the text they are written as. Throws tr::Error ("line L,
// column C: ...") for a key that is itself a mapping or a list, for nesting
// deeper than kMaxDepth ("mappings and lists nest deeper than 128 levels";
// an alias inside the node it names nests without end) and for more than
// kMaxValues values ("the document holds more than 1048576 values").
boost::json::value ToJSON(const YAML::Node& node);

// ValueBudget: the values several conversions may make together, so that
// many documents of a run cannot multiply past kMaxValues where one alone
// cannot.
struct ValueBudget {
  std::size_t left = kMaxValues;
};

// ToJSON with a shared budget: every value made is drawn from budget, and
// running out fails with "the manifests hold more than 1048576 values in all".
boost::json::value ToJSON(const YAML::Node& node, ValueBudget& budget);

// IsText: the node is a scalar that resolves to a text (quoted, tagged !!str,
// or plain and not a null, boolean or number).
bool IsText(const YAML::Node& node);

// Where: "line L, column C: " of the node's position, or "" when unknown.
std::string Where(const YAML::Node& node);

}  // namespace tr::yaml
