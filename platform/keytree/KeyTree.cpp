/*
 * Converts a CKeyTree to and from its text form. WriteKey and WriteList write keys depth first
 * with escapes, and Reader walks the text once, recursing for each parenthesised list. FromString
 * clears the tree first and installs the parsed nodes only after the whole text is consumed, so
 * malformed text leaves an empty tree.
 */
#include "platform/keytree/KeyTree.h"

#include <cwchar>

namespace {

void WriteKey(const std::wstring& key, std::wstring& out) {
  for (wchar_t c : key) {
    if (c == L'\\' || c == L'(' || c == L')' || c == L';') out += L'\\';
    out += c;
  }
}

void WriteList(const std::vector<CKeyTree::Node>& nodes, std::wstring& out) {
  for (size_t i = 0; i < nodes.size(); ++i) {
    if (i) out += L';';
    WriteKey(nodes[i].key, out);
    if (!nodes[i].children.empty()) {
      out += L'(';
      WriteList(nodes[i].children, out);
      out += L')';
    }
  }
}

class Reader {
 public:
  Reader(const wchar_t* text, size_t length) : m_p(text), m_end(text + length) {}

  // Reads a list up to ')' (nested) or the end (top level).
  bool List(std::vector<CKeyTree::Node>& out, bool nested) {
    for (;;) {
      CKeyTree::Node node;
      // A backslash makes the next character part of the key, so "a\;b" is one key. Empty keys are
      // allowed, so "a;" reads as two nodes.
      while (m_p < m_end && *m_p != L'(' && *m_p != L')' && *m_p != L';') {
        if (*m_p == L'\\') {
          if (++m_p == m_end) return false;
        }
        node.key += *m_p++;
      }
      if (m_p < m_end && *m_p == L'(') {
        ++m_p;
        if (!List(node.children, true)) return false;
      }
      out.push_back(std::move(node));
      // Reaching the end of the text closes the top level, but inside parentheses it means an
      // unclosed '('.
      if (m_p == m_end) return !nested;
      if (*m_p == L';') {
        ++m_p;
        continue;
      }
      if (*m_p == L')') {
        if (!nested) return false;
        ++m_p;
        return true;
      }
      return false;
    }
  }
  bool AtEnd() const { return m_p == m_end; }

 private:
  const wchar_t* m_p;
  const wchar_t* m_end;
};

}  // namespace

CKeyTree::Node& CKeyTree::Add(std::wstring key) {
  m_root.children.push_back(Node{std::move(key), {}});
  return m_root.children.back();
}

std::wstring CKeyTree::ToString() const {
  std::wstring out;
  WriteList(m_root.children, out);
  return out;
}

bool CKeyTree::FromString(const wchar_t* text, int length) {
  m_root.children.clear();
  if (!text) return length <= 0;
  const size_t n = length < 0 ? std::wcslen(text) : static_cast<size_t>(length);
  // Handled here because List would read empty text as one node with an empty key.
  if (n == 0) return true;
  Reader reader(text, n);
  std::vector<Node> nodes;
  if (!reader.List(nodes, false) || !reader.AtEnd()) return false;
  m_root.children = std::move(nodes);
  return true;
}
