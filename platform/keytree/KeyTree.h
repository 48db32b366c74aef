// CKeyTree: a tree of text keys, as business entities keep them in one
// column. Entities use only its text form: ToString() writes the tree, and
// FromString(text, length) rebuilds an equal tree from that text.
//
// Text form: the root's children separated by ';'; each node is its key
// followed, when it has children, by "(" children separated by ";" ")".
// '\', '(', ')' and ';' inside a key are written with a '\' before them.
// Example: "a;b(c;d(e))". The empty tree is the empty text (so a tree of one
// top-level node with an empty key reads back as the empty tree).
//
// A tree owns its nodes. Not thread-safe.
#pragma once

#include <string>
#include <vector>

#include "platform/Export.h"

class RZ_API CKeyTree {
 public:
  struct Node {
    std::wstring key;
    std::vector<Node> children;
    bool operator==(const Node& other) const = default;
  };

  CKeyTree() = default;

  // The top-level nodes (the root itself carries no key).
  std::vector<Node>& Children() { return m_root.children; }
  const std::vector<Node>& Children() const { return m_root.children; }
  // Appends a top-level node with that key; returns it (valid until the next
  // change of the top-level list).
  Node& Add(std::wstring key);
  bool IsEmpty() const { return m_root.children.empty(); }
  void Clear() { m_root.children.clear(); }

  std::wstring ToString() const;
  // Replaces the tree with the one that `text` describes; `length` is the
  // number of characters, -1 for a zero-terminated text. False, and an empty
  // tree, when the text is malformed (an unbalanced parenthesis, a trailing
  // '\').
  bool FromString(const wchar_t* text, int length);

  bool operator==(const CKeyTree& other) const = default;

 private:
  Node m_root;
};
