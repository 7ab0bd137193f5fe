// Compiling expression texts: the lexer, the function table and the recursive-descent parser
// of the grammar documented in condition.h.
#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>

#include "db/code_pages.h"
#include "db/engine/condition.h"
#include "db/engine/condition_internal.h"
#include "db/engine_error.h"
#include "db/text_forms.h"
#include "db/value_functions.h"

namespace db::engine {

namespace condition_internal {

// Raises the engine error with the given number, converting the argument from UTF-16 to UTF-8. The
// header declares it [[noreturn]], so callers such as the default branch of Lexer::Next put
// nothing after the call.
void Fail(int number, std::u16string_view argument) {
  ThrowEngineError(number, Utf16ToUtf8(argument));
}

}  // namespace condition_internal

namespace {

using condition_internal::Fail;

// ---------------------------------------------------------------------------------------
// Lexer

enum class Tok : std::uint8_t {
  // Lexer::Run stops at the first kEnd, so every token list ends with exactly one kEnd. The parser
  // relies on this to Peek without bounds checks.
  kEnd,
  kNumber,
  kString,
  kReference,  // text: the name; number > 0 for "$" digits
  kIdentifier,
  // Comes from "and", "und", "&" and ",". The comma form also sets Token::comma, so lists can tell
  // a separator from a conjunction.
  kAnd,
  kOr,
  kNot,
  kLike,
  kHas,
  kSimilar,
  kFrom,
  // Comes from "bis", "upto" and also "<=". The parser reads it as less-or-equal in a comparison
  // and as the upper-bound keyword in a from-range.
  kUpto,
  kIn,
  kEq,
  // Three spellings reach this kind: "#", "<>" and "><".
  kNe,
  kLt,
  kGt,
  kGe,
  kLParen,
  kRParen,
  kLBracket,
  kRBracket,
  kPlus,
  kMinus,
  kStar,
  kSlash,
  kOther,  // a token of the language that no expression takes (":=", "@", "!", ";" ...)
};

struct Token {
  Tok kind = Tok::kEnd;
  // For kString this is the unquoted content, with each doubled quote collapsed to one. For every
  // other kind it is the source spelling.
  std::u16string text;
  int number = 0;
  bool comma = false;  // kAnd written as ","
};

bool IsAsciiLetter(char16_t c) { return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z'); }
bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }
// Name characters are ASCII letters, digits, "_" and the code points U+00C0 to U+024F. The
// multiplication sign (U+00D7) and the division sign (U+00F7) are excluded from that range.
bool IsNameChar(char16_t c) {
  return IsAsciiLetter(c) || IsDigit(c) || c == u'_' ||
         (c >= 0xC0 && c <= 0x24F && c != 0xD7 && c != 0xF7);
}

struct Keyword {
  std::u16string_view spelling;
  Tok kind;
};

// Matched only after a whole word has been read, so "andx" stays an identifier. English and German
// spellings map to the same token kind.
constexpr Keyword kKeywords[] = {
    {u"and", Tok::kAnd},         {u"und", Tok::kAnd},          {u"or", Tok::kOr},
    {u"oder", Tok::kOr},         {u"not", Tok::kNot},          {u"nicht", Tok::kNot},
    {u"wie", Tok::kLike},        {u"like", Tok::kLike},        {u"hat", Tok::kHas},
    {u"has", Tok::kHas},         {u"enth\u00E4lt", Tok::kHas}, {u"\u00E4hnlich", Tok::kSimilar},
    {u"similar", Tok::kSimilar}, {u"von", Tok::kFrom},         {u"from", Tok::kFrom},
    {u"bis", Tok::kUpto},        {u"upto", Tok::kUpto},        {u"in", Tok::kIn},
};

bool SameWord(std::u16string_view a, std::u16string_view b) {
  // The length is checked first, then CompareWide with options 0 decides. Whether letter case
  // matters depends on CompareWide.
  return a.size() == b.size() && CompareWide(a, b, 0) == 0;
}

class Lexer {
 public:
  explicit Lexer(std::u16string_view text) : text_(text) {}

  std::vector<Token> Run() {
    // Lexes the whole text before any parsing. Lexing errors are thrown here, before the parser
    // sees a token.
    std::vector<Token> tokens;
    for (;;) {
      Token token = Next();
      const bool end = token.kind == Tok::kEnd;
      tokens.push_back(std::move(token));
      if (end) return tokens;
    }
  }

 private:
  char16_t Peek(std::size_t ahead = 0) const {
    // Reads past the end as u'\0', which is neither a digit nor a name character. Lookahead such
    // as Peek(1) therefore needs no separate bounds test.
    return pos_ + ahead < text_.size() ? text_[pos_ + ahead] : u'\0';
  }
  bool AtEnd() const { return pos_ >= text_.size(); }

  // Copies the source spelling of the next length characters into the token and advances past
  // them.
  Token Make(Tok kind, std::size_t length) {
    Token token;
    token.kind = kind;
    token.text = std::u16string(text_.substr(pos_, length));
    pos_ += length;
    return token;
  }

  Token Next() {
    // Only blank, tab, CR and LF count as white space. Any other control character reaches the
    // switch and fails.
    while (!AtEnd() && (Peek() == u' ' || Peek() == u'\t' || Peek() == u'\r' || Peek() == u'\n'))
      ++pos_;
    if (AtEnd()) return Token{};
    const char16_t c = Peek();
    // Two dots end the expression. pos_ jumps to the end, so the rest of the text is never lexed,
    // and kEnd is returned.
    if (c == u'.' && Peek(1) == u'.') {
      pos_ = text_.size();
      return Token{};
    }
    if (c == u'\'' || c == u'"') return String(c);
    if (IsDigit(c)) return Number();
    if (c == u'$') return DollarReference();
    if (c == u'{') return BraceReference();
    // Besides ASCII letters, only Ä, Ö, Ü and ä can start a word. Other letters from U+00C0 to
    // U+024F can continue a name but fall to the default error when they come first.
    if (IsAsciiLetter(c) || c == 0xC4 || c == 0xD6 || c == 0xDC || c == 0xE4) return Word();
    switch (c) {
      case u'&':
        return Make(Tok::kAnd, 1);
      // The comma is a conjunction between conditions, but Parser::IsAnd and the list loops treat
      // it as an item separator inside function arguments and in-lists.
      case u',': {
        Token token = Make(Tok::kAnd, 1);
        token.comma = true;
        return token;
      }
      case u'\\':
        return Make(Tok::kOr, 1);
      case u'~':
        return Make(Tok::kNot, 1);
      case u'?':
        return Make(Tok::kLike, 1);
      case u'|':
        return Make(Tok::kHas, 1);
      case u'#':
        return Make(Tok::kNe, 1);
      case u'=':
        return Make(Tok::kEq, 1);
      case u'<':
        // "<=" becomes kUpto rather than a separate less-or-equal token. ParseRelation maps kUpto
        // to CompareOp::kLe.
        if (Peek(1) == u'>') return Make(Tok::kNe, 2);
        if (Peek(1) == u'=') return Make(Tok::kUpto, 2);
        return Make(Tok::kLt, 1);
      case u'>':
        if (Peek(1) == u'<') return Make(Tok::kNe, 2);
        if (Peek(1) == u'=') return Make(Tok::kGe, 2);
        return Make(Tok::kGt, 1);
      case u':':
        // ":" and ":=" are lexed but accepted by no parse rule. Parser::Unexpected reports them by
        // their spelling.
        return Make(Tok::kOther, Peek(1) == u'=' ? 2 : 1);
      case u'(':
        return Make(Tok::kLParen, 1);
      case u')':
        return Make(Tok::kRParen, 1);
      case u'[':
        return Make(Tok::kLBracket, 1);
      case u']':
        return Make(Tok::kRBracket, 1);
      case u'+':
        return Make(Tok::kPlus, 1);
      case u'-':
        return Make(Tok::kMinus, 1);
      case u'*':
        return Make(Tok::kStar, 1);
      case u'/':
        return Make(Tok::kSlash, 1);
      // These lex as kOther and fail later in the parser with kErrTokenNotAllowed. A "." reaching
      // this point is a single dot, because ".." was handled above.
      case u'@':
      case u'!':
      case u';':
      case u'.':
      case u'_':
      case u'}':
        return Make(Tok::kOther, 1);
      default:
        // Fail never returns, so the switch needs no return after it.
        Fail(kErrTokenNotAllowed, text_.substr(pos_, 1));
    }
  }

  // A doubled quote inside the string stands for one quote. For example, 'it''s' gives the text
  // it's, while the other quote character is kept as it is. A missing closing quote fails with
  // kErrExpected naming that quote.
  Token String(char16_t quote) {
    Token token;
    token.kind = Tok::kString;
    ++pos_;
    for (;;) {
      if (AtEnd()) Fail(kErrExpected, std::u16string(1, quote));
      const char16_t c = Peek();
      ++pos_;
      if (c == quote) {
        // A single quote closes the string. For a doubled quote, the second one is skipped and the
        // first is pushed as a literal character.
        if (Peek() != quote) return token;
        ++pos_;
      }
      token.text.push_back(c);
    }
  }

  Token Number() {
    // Reads digits joined by ".", ":", "_" or ",", taking a separator only when a digit follows
    // it. So "1." stops before the dot, and "1,2" is one token while "1, 2" is two.
    const std::size_t start = pos_;
    auto digits = [this] {
      while (IsDigit(Peek())) ++pos_;
    };
    digits();
    int dots = 0;
    bool colon = false;
    bool comma = false;
    bool underscore = false;
    for (;;) {
      const char16_t c = Peek();
      if (!IsDigit(Peek(1))) break;
      // Up to two dots are allowed, or only one once a colon has appeared. For example,
      // "31.12.2020_23:59" passes 31, dot, 12, dot and 2020; the "_" then resets dots to 0, and
      // 23:59 follows.
      if (c == u'.' && dots < (colon ? 1 : 2)) {
        ++dots;
      } else if (c == u':' && !comma) {
        colon = true;
      } else if (c == u'_' && dots == 2 && !colon && !underscore) {
        underscore = true;
        dots = 0;
      } else if (c == u',' && dots == 0 && !colon && !comma && !underscore) {
        comma = true;
      } else {
        break;
      }
      ++pos_;
      digits();
    }
    Token token;
    token.kind = Tok::kNumber;
    token.text = std::u16string(text_.substr(start, pos_ - start));
    return token;
  }

  Token DollarReference() {
    // "$" followed by digits selects a column by number. "$" followed by name characters or
    // "{...}" selects a column or variable by name.
    ++pos_;
    const std::size_t start = pos_;
    Token token;
    token.kind = Tok::kReference;
    if (IsDigit(Peek())) {
      std::int64_t number = 0;
      while (IsDigit(Peek())) {
        // The running value is clamped at 1,000,000 so that a long digit run cannot overflow the
        // int it is stored in.
        number = std::min<std::int64_t>(number * 10 + (Peek() - u'0'), 1'000'000);
        ++pos_;
      }
      // A name character right after the digits fails with the whole spelling. For "$12a", start-1
      // and the length pos_-start+2 give "$12a".
      if (IsNameChar(Peek())) Fail(kErrTokenNotAllowed, text_.substr(start - 1, pos_ - start + 2));
      // "$0" yields number 0. The parser then looks it up by the name "0" instead of by column
      // number.
      token.number = static_cast<int>(number);
      token.text = std::u16string(text_.substr(start, pos_ - start));
      return token;
    }
    while (IsNameChar(Peek())) ++pos_;
    // A "$" followed by neither a digit nor a name character fails.
    if (pos_ == start) Fail(kErrTokenNotAllowed, u"$");
    token.text = std::u16string(text_.substr(start, pos_ - start));
    return token;
  }

  Token BraceReference() {
    // Everything up to the next "}" is the name, blanks and operators included. There is no
    // nesting or escape, so a name cannot contain "}".
    const std::size_t close = text_.find(u'}', pos_ + 1);
    if (close == std::u16string_view::npos) Fail(kErrExpected, u"}");
    Token token;
    token.kind = Tok::kReference;
    token.text = std::u16string(text_.substr(pos_ + 1, close - pos_ - 1));
    if (token.text.empty()) Fail(kErrTokenNotAllowed, u"{}");
    pos_ = close + 1;
    return token;
  }

  Token Word() {
    // Reads the longest run of name characters. A keyword spelling turns the token into that
    // keyword kind; any other word stays an identifier.
    const std::size_t start = pos_;
    while (IsNameChar(Peek())) ++pos_;
    Token token;
    token.kind = Tok::kIdentifier;
    token.text = std::u16string(text_.substr(start, pos_ - start));
    for (const Keyword& keyword : kKeywords) {
      if (SameWord(token.text, keyword.spelling)) {
        token.kind = keyword.kind;
        return token;
      }
    }
    // A lower-case umlaut starts no identifier; it is let in only for "ähnlich".
    if (token.text[0] == 0xE4) Fail(kErrTokenNotAllowed, token.text);
    return token;
  }

  // This is only a view, so the text passed to the constructor must outlive the Lexer. Compile
  // calls Run at once.
  std::u16string_view text_;
  std::size_t pos_ = 0;
};

// ---------------------------------------------------------------------------------------
// Functions

struct FunctionEntry {
  std::u16string_view name;
  Function function;
  // Argument counts are checked in Parser::Identifier. The loop rejects an argument beyond
  // max_args before parsing it.
  int min_args;
  int max_args;
  // Meaningful only when function is Function::kValue. The four built-in entries keep the default
  // value.
  ValueFunction value_function = ValueFunction::kCeil;
};

// The language's own functions. FindFunction searches these before the shared library, so these
// names win over a library function of the same name.
constexpr FunctionEntry kFunctions[] = {
    {u"IsUndef", Function::kIsUndef, 1, 1},
    {u"Exists", Function::kExists, 1, 1},
    {u"Sel", Function::kSel, 1, 255},
    {u"Choice", Function::kChoice, 1, 256},
};

std::optional<FunctionEntry> FindFunction(std::u16string_view name) {
  // The result is a copy. A library match is wrapped as Function::kValue, carrying the library's
  // name, argument range and function id.
  for (const FunctionEntry& entry : kFunctions)
    if (SameWord(name, entry.name)) return entry;
  if (const ValueFunctionEntry* entry = FindValueFunction(name))
    return FunctionEntry{entry->name, Function::kValue, entry->min_arguments, entry->max_arguments,
                         entry->function};
  return std::nullopt;
}

// ---------------------------------------------------------------------------------------
// Constants

// A number token is a timestamp with "_", a time with ":", a date with two dots, a Real
// with one dot or a comma, else an integer.
Value NumberValue(const std::u16string& text) {
  // Rules are checked in order: "_" first, then ":", then the dot count. For example, "10:30.5" is
  // a time, "1.5.2020" is a date, "3,5" and "3.5" are Reals, and "42" is an integer.
  const auto dots = std::count(text.begin(), text.end(), u'.');
  const ValueKind kind = text.find(u'_') != std::u16string::npos   ? ValueKind::kDateTime
                         : text.find(u':') != std::u16string::npos ? ValueKind::kTime
                         : dots == 2                               ? ValueKind::kDate
                         : dots == 1 || text.find(u',') != std::u16string::npos
                             ? ValueKind::kReal
                             : ValueKind::kInteger;
  std::optional<Value> value = ParseValue(text, kind);
  // A token that ParseValue rejects for the chosen kind raises the not-of-kind error. It is not
  // retried as another kind.
  if (!value) ThrowNotOfKind(text, kind);
  return *std::move(value);
}

// A string constant compared with a column of another kind takes the column's kind; an
// Enum column compares with its value names.
Value ConvertForColumn(const Value& constant, ColumnType type) {
  // Only string constants change. An Enum column keeps the string, because it compares by value
  // names.
  if (constant.kind() != ValueKind::kString || type == ColumnType::kEnum) return constant;
  // Boolean columns get Integer 1 or 0, the same values that the true/false literals compile to.
  if (type == ColumnType::kBoolean)
    return Value::Integer(ParseBoolean(Utf16ToAnsi(constant.string())) ? 1 : 0);
  const std::optional<ValueKind> kind = ValueKindOfType(type);
  // For a column type without a value kind, the string is left unchanged.
  if (!kind) return constant;
  return ConvertToKind(constant, *kind);
}

// ---------------------------------------------------------------------------------------
// Parser

class Parser {
 public:
  // The scope is held by reference and must outlive the parser. Compile keeps both on the stack
  // for the whole parse.
  Parser(std::vector<Token> tokens, const ConditionScope& scope)
      : tokens_(std::move(tokens)), scope_(scope) {}

  void Run() {
    // An empty or blank text fails with kErrExpressionIncomplete.
    if (Peek().kind == Tok::kEnd) Fail(kErrExpressionIncomplete);
    ParseCondition(false);
    // Anything left after a full condition fails. For example, in "a = 1 )" or "a < b < c" the
    // error names ")" or the second "<".
    if (Peek().kind != Tok::kEnd) Unexpected();
  }

  // Moves the program out, so each of these methods should be called once, after Run.
  std::vector<Node> TakeNodes() { return std::move(nodes_); }
  std::vector<int> TakeColumns() {
    // Columns are recorded once per reference. Sorting and unique leave each column number once,
    // in ascending order.
    std::sort(columns_.begin(), columns_.end());
    columns_.erase(std::unique(columns_.begin(), columns_.end()), columns_.end());
    return std::move(columns_);
  }

 private:
  // Counts nesting at the recursive points: conditions, "not", signs and function calls. It fails
  // with kErrExpressionTooComplex past kMaxNesting, and the destructor undoes the count when an
  // error unwinds.
  class DepthGuard {
   public:
    explicit DepthGuard(int& depth) : depth_(depth) {
      if (++depth_ > kMaxNesting) Fail(kErrExpressionTooComplex);
    }
    ~DepthGuard() { --depth_; }
    DepthGuard(const DepthGuard&) = delete;
    DepthGuard& operator=(const DepthGuard&) = delete;

   private:
    int& depth_;
  };

  // Always valid, because the list ends with kEnd and Take never moves past it.
  const Token& Peek() const { return tokens_[pos_]; }
  const Token& Take() {
    const Token& token = tokens_[pos_];
    // Stays on kEnd, so repeated Take at the end keeps returning the end token.
    if (token.kind != Tok::kEnd) ++pos_;
    return token;
  }
  [[noreturn]] void Unexpected() const {
    // At the end the error is incompleteness. Otherwise it names the offending token's spelling.
    if (Peek().kind == Tok::kEnd) Fail(kErrExpressionIncomplete);
    Fail(kErrTokenNotAllowed, Peek().text);
  }
  void Expect(Tok kind, std::u16string_view spelling) {
    if (Peek().kind != kind) {
      // At the end the error names the missing spelling, for example ")". Otherwise it names the
      // token found in its place.
      if (Peek().kind == Tok::kEnd) Fail(kErrExpected, spelling);
      Unexpected();
    }
    Take();
  }
  // "," separates list items instead of joining conditions.
  bool IsAnd(bool in_list) const { return Peek().kind == Tok::kAnd && !(in_list && Peek().comma); }

  std::uint32_t Add(Node node) {
    // Children are added before their parent, so every argument index is lower than its node's own
    // index, and the root is added last.
    nodes_.push_back(std::move(node));
    return static_cast<std::uint32_t>(nodes_.size() - 1);
  }
  std::uint32_t AddChain(NodeKind kind, std::vector<std::uint32_t> args) {
    // A single operand is returned as it is, so "a" alone gets no kOr or kAnd wrapper.
    if (args.size() == 1) return args[0];
    Node node;
    node.kind = kind;
    node.args = std::move(args);
    return Add(std::move(node));
  }

  std::uint32_t ParseCondition(bool in_list) {
    // Precedence runs from loosest to tightest: or, and, not, relation, sum, product, sign,
    // primary. in_list is passed down so that commas stop a conjunction inside lists.
    DepthGuard guard(depth_);
    std::vector<std::uint32_t> terms{ParseConjunct(in_list)};
    while (Peek().kind == Tok::kOr) {
      Take();
      terms.push_back(ParseConjunct(in_list));
    }
    return AddChain(NodeKind::kOr, std::move(terms));
  }

  std::uint32_t ParseConjunct(bool in_list) {
    // "and", "und", "&" and a comma outside lists all join factors into one kAnd node with any
    // number of arguments.
    std::vector<std::uint32_t> factors{ParseNegation()};
    while (IsAnd(in_list)) {
      Take();
      factors.push_back(ParseNegation());
    }
    return AddChain(NodeKind::kAnd, std::move(factors));
  }

  std::uint32_t ParseNegation() {
    // "not" is a prefix that may repeat. "not not a" builds two kNot nodes, each counted by the
    // depth guard.
    if (Peek().kind != Tok::kNot) return ParseRelation();
    DepthGuard guard(depth_);
    Take();
    Node node;
    node.kind = NodeKind::kNot;
    node.args = {ParseNegation()};
    return Add(std::move(node));
  }

  std::uint32_t ParseRelation() {
    // At most one relation operator is read. A second one is left for the callers, which reject
    // it.
    const std::uint32_t left = ParseSum();
    Node node;
    node.args = {left};
    switch (Peek().kind) {
      case Tok::kEq:
      case Tok::kNe:
      case Tok::kLt:
      case Tok::kUpto:
      case Tok::kGt:
      case Tok::kGe: {
        // The order must match the index chain below: kUpto maps to kLe, and anything else
        // reaching the last branch is kGe.
        static constexpr CompareOp kOps[] = {CompareOp::kEq, CompareOp::kNe, CompareOp::kLt,
                                             CompareOp::kLe, CompareOp::kGt, CompareOp::kGe};
        const Tok kind = Take().kind;
        node.kind = NodeKind::kCompare;
        node.compare = kOps[kind == Tok::kEq     ? 0
                            : kind == Tok::kNe   ? 1
                            : kind == Tok::kLt   ? 2
                            : kind == Tok::kUpto ? 3
                            : kind == Tok::kGt   ? 4
                                                 : 5];
        node.args.push_back(ParseSum());
        break;
      }
      case Tok::kLike:
      case Tok::kHas:
      case Tok::kSimilar: {
        const Tok kind = Take().kind;
        node.kind = kind == Tok::kLike  ? NodeKind::kLike
                    : kind == Tok::kHas ? NodeKind::kHas
                                        : NodeKind::kSimilar;
        node.args.push_back(ParseSum());
        // These return before ConvertConstants. A string constant beside a column therefore keeps
        // its string kind for like, has and similar.
        return Add(std::move(node));
      }
      case Tok::kFrom:
        // "x von 1 bis 10" gives the arguments value, lower and upper. "<=" also serves as the
        // upper-bound word, because it lexes as kUpto.
        Take();
        node.kind = NodeKind::kRange;
        node.args.push_back(ParseSum());
        Expect(Tok::kUpto, u"BIS");
        node.args.push_back(ParseSum());
        break;
      case Tok::kIn:
        // Only the comma separates items; "and" or "&" inside the brackets fail at Expect. "x in
        // []" gives a kIn node with only the value argument.
        Take();
        node.kind = NodeKind::kIn;
        Expect(Tok::kLBracket, u"[");
        if (Peek().kind != Tok::kRBracket) {
          node.args.push_back(ParseSum());
          while (Peek().kind == Tok::kAnd && Peek().comma) {
            Take();
            node.args.push_back(ParseSum());
          }
        }
        Expect(Tok::kRBracket, u"]");
        break;
      default:
        return left;
    }
    // Runs before Add, so the constants are converted in place in nodes_ before the relation node
    // is appended.
    ConvertConstants(node);
    return Add(std::move(node));
  }

  // Constants beside a column of a non-text kind take the column's kind.
  void ConvertConstants(const Node& node) {
    // Three cases are handled. A column on the left converts every constant after it, including
    // range bounds and in-list items. A constant on the left converts only for two arguments with
    // a column on the right. For example, "'5' = $1" on an integer column makes '5' an Integer.
    const Node& left = nodes_[node.args[0]];
    for (std::size_t i = 1; i < node.args.size(); ++i) {
      Node& other = nodes_[node.args[i]];
      if (left.kind == NodeKind::kColumn && other.kind == NodeKind::kConstant)
        other.value = ConvertForColumn(other.value, left.column_type);
    }
    if (node.args.size() == 2 && nodes_[node.args[1]].kind == NodeKind::kColumn &&
        nodes_[node.args[0]].kind == NodeKind::kConstant) {
      Node& constant = nodes_[node.args[0]];
      constant.value = ConvertForColumn(constant.value, nodes_[node.args[1]].column_type);
    }
  }

  std::uint32_t ParseSum() {
    // ops[0] is a placeholder kAdd for the first argument, so ops and args have equal length. A
    // single term is returned without a kSum node.
    Node node;
    node.kind = NodeKind::kSum;
    node.args = {ParseTerm()};
    node.ops = {ArithmeticOp::kAdd};
    while (Peek().kind == Tok::kPlus || Peek().kind == Tok::kMinus) {
      node.ops.push_back(Take().kind == Tok::kPlus ? ArithmeticOp::kAdd : ArithmeticOp::kSubtract);
      node.args.push_back(ParseTerm());
    }
    if (node.args.size() == 1) return node.args[0];
    return Add(std::move(node));
  }

  std::uint32_t ParseTerm() {
    Node node;
    node.kind = NodeKind::kProduct;
    node.args = {ParseSign()};
    // ops[0] is a placeholder kMultiply for the first factor, as in ParseSum.
    node.ops = {ArithmeticOp::kMultiply};
    while (Peek().kind == Tok::kStar || Peek().kind == Tok::kSlash) {
      node.ops.push_back(Take().kind == Tok::kStar ? ArithmeticOp::kMultiply
                                                   : ArithmeticOp::kDivide);
      node.args.push_back(ParseSign());
    }
    if (node.args.size() == 1) return node.args[0];
    return Add(std::move(node));
  }

  std::uint32_t ParseSign() {
    // A "+" sign is dropped and a "-" sign becomes kNegate. "--x" therefore builds two kNegate
    // nodes.
    if (Peek().kind != Tok::kMinus && Peek().kind != Tok::kPlus) return ParsePrimary();
    DepthGuard guard(depth_);
    const bool minus = Take().kind == Tok::kMinus;
    const std::uint32_t operand = ParseSign();
    if (!minus) return operand;
    Node node;
    node.kind = NodeKind::kNegate;
    node.args = {operand};
    return Add(std::move(node));
  }

  std::uint32_t Constant(Value value) {
    Node node;
    node.kind = NodeKind::kConstant;
    node.value = std::move(value);
    return Add(std::move(node));
  }

  std::uint32_t ColumnNode(const ScopeColumn& column) {
    Node node;
    node.kind = NodeKind::kColumn;
    node.column = column.number;
    node.column_type = column.type;
    // Each column reference is recorded for TakeColumns. Duplicates are removed there.
    columns_.push_back(column.number);
    return Add(std::move(node));
  }

  std::uint32_t Reference(const Token& token) {
    // "$" with digits is looked up only by column number. An unknown number fails with "$" plus
    // the digits.
    if (token.number > 0) {
      if (const std::optional<ScopeColumn> column = scope_.FindColumnNumber(token.number))
        return ColumnNode(*column);
      Fail(kErrUnknownIdentifier, u"$" + token.text);
    }
    // A column name shadows a variable of the same name. A variable becomes a constant holding its
    // value at compile time.
    if (const std::optional<ScopeColumn> column = scope_.FindColumn(token.text))
      return ColumnNode(*column);
    if (std::optional<Value> variable = scope_.FindVariable(token.text))
      return Constant(std::move(*variable));
    Fail(kErrUnknownIdentifier, token.text);
  }

  std::uint32_t ParsePrimary() {
    // Only these token kinds can start an operand. Any other kind fails via Unexpected, and at the
    // end that means incompleteness.
    if (Peek().kind != Tok::kNumber && Peek().kind != Tok::kString &&
        Peek().kind != Tok::kReference && Peek().kind != Tok::kLParen &&
        Peek().kind != Tok::kIdentifier)
      Unexpected();
    const Token& token = Take();
    switch (token.kind) {
      case Tok::kNumber:
        return Constant(NumberValue(token.text));
      case Tok::kString:
        return Constant(Value::String(token.text));
      case Tok::kReference:
        return Reference(token);
      case Tok::kLParen: {
        // Parentheses restart with in_list false. Inside "f((a, b))" the comma therefore joins a
        // and b as a conjunction.
        const std::uint32_t inner = ParseCondition(false);
        Expect(Tok::kRParen, u")");
        return inner;
      }
      default:
        return Identifier(token);
    }
  }

  std::uint32_t Identifier(const Token& token) {
    // Literals are checked before functions and columns. A column named "null", "true" or "false"
    // can only be reached with "$" or "{...}".
    if (SameWord(token.text, u"null")) return Constant(Value());
    if (SameWord(token.text, u"true") || SameWord(token.text, u"wahr"))
      return Constant(Value::Integer(1));
    if (SameWord(token.text, u"false") || SameWord(token.text, u"falsch"))
      return Constant(Value::Integer(0));
    // A function name shadows a column of the same name. A non-function identifier is resolved
    // exactly like a "$name" reference.
    const std::optional<FunctionEntry> entry = FindFunction(token.text);
    if (!entry) {
      Token reference = token;
      reference.kind = Tok::kReference;
      return Reference(reference);
    }
    Node node;
    node.kind = NodeKind::kFunction;
    node.function = entry->function;
    node.value_function = entry->value_function;
    // A function name without "(" gets no arguments. It then fails with kErrTooFewArguments unless
    // the entry's min_args is 0.
    if (Peek().kind == Tok::kLParen) {
      DepthGuard guard(depth_);
      Take();
      if (Peek().kind != Tok::kRParen) {
        // Each argument is a full condition parsed with in_list true. For example, "Sel(a = 1, b)"
        // has two arguments.
        node.args.push_back(ParseCondition(true));
        while (Peek().kind == Tok::kAnd && Peek().comma) {
          Take();
          // Checked after the comma is taken. For "IsUndef(a, b)" the error names "b".
          if (static_cast<int>(node.args.size()) >= entry->max_args) Unexpected();
          node.args.push_back(ParseCondition(true));
        }
      }
      Expect(Tok::kRParen, u")");
    }
    if (static_cast<int>(node.args.size()) < entry->min_args) Fail(kErrTooFewArguments);
    if (static_cast<int>(node.args.size()) > entry->max_args) Fail(kErrTokenNotAllowed, token.text);
    return Add(std::move(node));
  }

  // The tokens are owned here, so the references returned by Take stay valid for the parser's
  // lifetime.
  std::vector<Token> tokens_;
  std::size_t pos_ = 0;
  const ConditionScope& scope_;
  std::vector<Node> nodes_;
  std::vector<int> columns_;
  // Current nesting, kept by DepthGuard. It returns to 0 after a successful Run.
  int depth_ = 0;
};

}  // namespace

CompiledExpression::CompiledExpression(std::vector<Node> nodes, std::vector<int> columns)
    : nodes_(std::move(nodes)), columns_(std::move(columns)) {}

CompiledExpression::~CompiledExpression() = default;

// Lexes the whole text, parses it against the scope and returns an immutable shared program.
// Lexing, parsing and constant-conversion errors leave as exceptions, and no partial program is
// returned.
std::shared_ptr<const CompiledExpression> CompiledExpression::Compile(std::u16string_view text,
                                                                      const ConditionScope& scope) {
  Parser parser(Lexer(text).Run(), scope);
  parser.Run();
  std::vector<Node> nodes = parser.TakeNodes();
  std::vector<int> columns = parser.TakeColumns();
  return std::make_shared<const CompiledExpression>(std::move(nodes), std::move(columns));
}

}  // namespace db::engine
