/*
 * Parses a filter expression once into a tree, then tests each scenario's path and name against
 * that tree and a list of shell patterns. The parser holds one token at a time, and each of its
 * methods leaves the first token it did not use for its caller. Exclusion is tested first and wins
 * over the filter. The filter ignores case because words and tested text are both lowered; the
 * patterns are matched as written.
 */
#include "tools/peisim/scenario/Selection.h"

#include <fnmatch.h>

#include <algorithm>
#include <cctype>

#include "tools/peisim/support/Errors.h"

namespace peisim {

// The expression as a tree: a word, or an operator over one or two others.
struct Selection::Node {
  enum class Kind { kWord, kNot, kAnd, kOr } kind = Kind::kWord;
  std::string word;  // lower case
  // `not` uses `left` alone; a word has neither.
  std::unique_ptr<Node> left, right;

  bool Holds(const std::string &text) const {
    switch (kind) {
      case Kind::kWord: return text.find(word) != std::string::npos;
      case Kind::kNot: return !left->Holds(text);
      case Kind::kAnd: return left->Holds(text) && right->Holds(text);
      case Kind::kOr: return left->Holds(text) || right->Holds(text);
    }
    return false;
  }
};

namespace {

using Node = Selection::Node;

std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// Reads `or` of `and`s of `not`s of words and parenthesised expressions.
class Parser {
 public:
  // Loads the first token, which every parsing method expects to find in `token_`.
  explicit Parser(const std::string &text) : text_(text) { Next(); }

  std::unique_ptr<Node> Expression() {
    std::unique_ptr<Node> node = Or();
    // Two words without an operator end here: in "a b" the tree is complete after "a", and "b" is
    // left over.
    if (!token_.empty()) Fail("\"" + token_ + "\" where the expression should end");
    return node;
  }

 private:
  // The loosest operator, so "a or b and c" is read as "a or (b and c)".
  std::unique_ptr<Node> Or() {
    std::unique_ptr<Node> node = And();
    while (token_ == "or") {
      Next();
      node = Join(Node::Kind::kOr, std::move(node), And());
    }
    return node;
  }

  std::unique_ptr<Node> And() {
    std::unique_ptr<Node> node = Not();
    while (token_ == "and") {
      Next();
      node = Join(Node::Kind::kAnd, std::move(node), Not());
    }
    return node;
  }

  std::unique_ptr<Node> Not() {
    if (token_ == "not") {
      Next();
      // Takes a single operand, so "not a and b" means "(not a) and b"; calling itself allows "not
      // not a".
      return Join(Node::Kind::kNot, Not(), nullptr);
    }
    if (token_ == "(") {
      Next();
      std::unique_ptr<Node> node = Or();
      if (token_ != ")") Fail("a \"(\" without its \")\"");
      Next();
      return node;
    }
    if (token_.empty() || token_ == ")" || token_ == "and" || token_ == "or") {
      Fail(token_.empty() ? "a word missing at the end" : "a word missing before \"" + token_ + "\"");
    }
    auto node = std::make_unique<Node>();
    // Lowered only now, after the operators were compared as typed: "AND" is an ordinary word.
    node->word = Lower(token_);
    Next();
    return node;
  }

  static std::unique_ptr<Node> Join(Node::Kind kind, std::unique_ptr<Node> left, std::unique_ptr<Node> right) {
    auto node = std::make_unique<Node>();
    node->kind = kind;
    node->left = std::move(left);
    node->right = std::move(right);
    return node;
  }

  // The next word, "(" or ")"; "" at the end.
  void Next() {
    while (at_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[at_]))) ++at_;
    token_.clear();
    if (at_ == text_.size()) return;
    if (text_[at_] == '(' || text_[at_] == ')') {
      token_ = text_.substr(at_++, 1);
      return;
    }
    // A parenthesis ends a word as a space does, so "not(a)" gives four tokens.
    while (at_ < text_.size() && !std::isspace(static_cast<unsigned char>(text_[at_])) && text_[at_] != '(' &&
           text_[at_] != ')') {
      token_ += text_[at_++];
    }
  }

  [[noreturn]] void Fail(const std::string &what) const {
    throw UsageError("-k: " + what + " in \"" + text_ + "\" (words with and, or, not and parentheses)");
  }

  // A reference: the text must outlive the parser.
  const std::string &text_;
  size_t at_ = 0;
  std::string token_;
};

// Whether `pattern` matches `path` or one of the directories it lies under.
bool Excludes(const std::string &pattern, const std::string &path) {
  // For "a/b/c.json" this tries "a" and "a/b"; the whole path comes last. Without flags, fnmatch
  // lets "*" match "/" too, so "*.json" reaches any depth.
  for (size_t end = path.find('/'); end != std::string::npos; end = path.find('/', end + 1)) {
    if (end > 0 && fnmatch(pattern.c_str(), path.substr(0, end).c_str(), 0) == 0) return true;
  }
  return fnmatch(pattern.c_str(), path.c_str(), 0) == 0;
}

}  // namespace

Selection::Selection(const std::string &filter, std::vector<std::string> exclude) : exclude_(std::move(exclude)) {
  const bool blank = std::all_of(filter.begin(), filter.end(), [](unsigned char c) { return std::isspace(c); });
  // A blank filter leaves `filter_` null, which selects whatever is not excluded.
  if (!blank) filter_ = Parser(filter).Expression();
  // The directories compared have no trailing slash, so "slow/" must become "slow" to match. A
  // lone "/" is kept.
  for (std::string &pattern : exclude_) {
    while (pattern.size() > 1 && pattern.back() == '/') pattern.pop_back();
  }
}

// Defaulted here, where Node is complete, as destroying the unique_ptr requires.
Selection::~Selection() = default;
Selection::Selection(Selection &&) noexcept = default;

bool Selection::Selects(const std::string &path, const std::string &name) const {
  for (const std::string &pattern : exclude_) {
    if (Excludes(pattern, path)) return false;
  }
  // No word contains whitespace, so the newline stops one from matching across the end of the path
  // and the start of the name.
  return !filter_ || filter_->Holds(Lower(path + "\n" + name));
}

}  // namespace peisim
