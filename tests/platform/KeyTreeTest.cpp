// CKeyTree: the text form and its round trip.
#include <gtest/gtest.h>

#include "platform/keytree/KeyTree.h"

namespace {

TEST(KeyTree, TextFormRoundTrips) {
  CKeyTree tree;
  EXPECT_EQ(L"", tree.ToString());
  tree.Add(L"a");
  CKeyTree::Node& b = tree.Add(L"b");
  b.children.push_back({L"c", {}});
  b.children.push_back({L"d(1);\\x", {{L"e", {}}}});
  const std::wstring text = tree.ToString();
  // Siblings are joined by ';' and children follow in parentheses. A backslash escapes '(', ')',
  // ';' and '\' inside a name.
  EXPECT_EQ(L"a;b(c;d\\(1\\)\\;\\\\x(e))", text);

  CKeyTree back;
  // A length of -1 reads up to the terminator.
  ASSERT_TRUE(back.FromString(text.c_str(), -1));
  EXPECT_EQ(tree, back);
  // A length limits the text read.
  ASSERT_TRUE(back.FromString(L"a;bXYZ", 3));
  EXPECT_EQ(L"a;b", back.ToString());
  ASSERT_TRUE(back.FromString(L"", -1));
  EXPECT_TRUE(back.IsEmpty());
}

// Malformed text makes FromString return false and empties the tree, discarding what it held
// before.
TEST(KeyTree, MalformedTextGivesAnEmptyTree) {
  for (const wchar_t* text : {L"a(b", L"a)b", L"a(b))", L"a\\", L"(x"}) {
    CKeyTree tree;
    tree.Add(L"kept?");
    EXPECT_FALSE(tree.FromString(text, -1)) << text;
    EXPECT_TRUE(tree.IsEmpty()) << text;
  }
}

}  // namespace
