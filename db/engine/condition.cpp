#include "db/engine/condition.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>

#include "db/code_pages.h"
#include "db/engine_error.h"
#include "db/text_forms.h"
#include "db/time_stamp.h"
#include "platform/date_time.h"

namespace db::engine {

// ---------------------------------------------------------------------------------------
// Program nodes

enum class NodeKind : std::uint8_t {
  kConstant,
  kColumn,
  kNot,
  kAnd,
  kOr,
  kCompare,
  kLike,
  kHas,
  kSimilar,
  kRange,  // args: value, lower, upper
  kIn,     // args: value, items...
  kSum,
  kProduct,
  kNegate,
  kFunction,
};

enum class CompareOp : std::uint8_t { kEq, kNe, kLt, kLe, kGt, kGe };

enum class Function : std::uint8_t {
  kNone,
  kIsUndef,
  kExists,
  kSel,
  kChoice,
  kCeil,
  kFloor,
  kInt,
  kFrac,
  kSqrt,
  kLog,
  kExp,
  kSin,
  kCos,
  kArcTan,
  kYear,
  kMonth,
  kDay,
  kHour,
  kMinute,
  kSecond,
  kMillisecond,
  kWeek,
  kWeekDayNo,
  kDayOfWeek,
  kMakeDate,
  kMakeTime,
  kMakeDateTime,
  kCombineDateTime,
  kLength,
  kLTrim,
  kRTrim,
  kLeftStr,
  kRightStr,
  kToday,
  kNow,
};

struct CompiledExpression::Node {
  NodeKind kind = NodeKind::kConstant;
  Value value;  // kConstant
  int column = 0;
  ColumnType column_type = ColumnType::kString;
  CompareOp compare = CompareOp::kEq;
  Function function = Function::kNone;
  std::vector<std::uint32_t> args;
  std::vector<char16_t> ops;  // kSum and kProduct: the operator before each argument
};

using Node = CompiledExpression::Node;

namespace {

[[noreturn]] void Fail(int number, std::u16string_view argument = {}) {
  ThrowEngineError(number, Utf16ToUtf8(argument));
}

std::u16string Ascii(std::string_view text) { return AnsiToUtf16(text); }

// ---------------------------------------------------------------------------------------
// Lexer

enum class Tok : std::uint8_t {
  kEnd,
  kNumber,
  kString,
  kReference,  // text: the name; number > 0 for "$" digits
  kIdentifier,
  kAnd,
  kOr,
  kNot,
  kLike,
  kHas,
  kSimilar,
  kFrom,
  kUpto,
  kIn,
  kEq,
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
  std::u16string text;
  int number = 0;
  bool comma = false;  // kAnd written as ","
};

bool IsAsciiLetter(char16_t c) { return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z'); }
bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }
bool IsNameChar(char16_t c) {
  return IsAsciiLetter(c) || IsDigit(c) || c == u'_' ||
         (c >= 0xC0 && c <= 0x24F && c != 0xD7 && c != 0xF7);
}

struct Keyword {
  std::u16string_view spelling;
  Tok kind;
};

constexpr Keyword kKeywords[] = {
    {u"and", Tok::kAnd},         {u"und", Tok::kAnd},          {u"or", Tok::kOr},
    {u"oder", Tok::kOr},         {u"not", Tok::kNot},          {u"nicht", Tok::kNot},
    {u"wie", Tok::kLike},        {u"like", Tok::kLike},        {u"hat", Tok::kHas},
    {u"has", Tok::kHas},         {u"enth\u00E4lt", Tok::kHas}, {u"\u00E4hnlich", Tok::kSimilar},
    {u"similar", Tok::kSimilar}, {u"von", Tok::kFrom},         {u"from", Tok::kFrom},
    {u"bis", Tok::kUpto},        {u"upto", Tok::kUpto},        {u"in", Tok::kIn},
};

bool SameWord(std::u16string_view a, std::u16string_view b) {
  return a.size() == b.size() && CompareWide(a, b, 0) == 0;
}

class Lexer {
 public:
  explicit Lexer(std::u16string_view text) : text_(text) {}

  std::vector<Token> Run() {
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
    return pos_ + ahead < text_.size() ? text_[pos_ + ahead] : u'\0';
  }
  bool AtEnd() const { return pos_ >= text_.size(); }

  Token Make(Tok kind, std::size_t length) {
    Token token;
    token.kind = kind;
    token.text = std::u16string(text_.substr(pos_, length));
    pos_ += length;
    return token;
  }

  Token Next() {
    while (!AtEnd() && (Peek() == u' ' || Peek() == u'\t' || Peek() == u'\r' || Peek() == u'\n'))
      ++pos_;
    if (AtEnd()) return Token{};
    const char16_t c = Peek();
    if (c == u'.' && Peek(1) == u'.') {
      pos_ = text_.size();
      return Token{};
    }
    if (c == u'\'' || c == u'"') return String(c);
    if (IsDigit(c)) return Number();
    if (c == u'$') return DollarReference();
    if (c == u'{') return BraceReference();
    if (IsAsciiLetter(c) || c == 0xC4 || c == 0xD6 || c == 0xDC || c == 0xE4) return Word();
    switch (c) {
      case u'&':
        return Make(Tok::kAnd, 1);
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
        if (Peek(1) == u'>') return Make(Tok::kNe, 2);
        if (Peek(1) == u'=') return Make(Tok::kUpto, 2);
        return Make(Tok::kLt, 1);
      case u'>':
        if (Peek(1) == u'<') return Make(Tok::kNe, 2);
        if (Peek(1) == u'=') return Make(Tok::kGe, 2);
        return Make(Tok::kGt, 1);
      case u':':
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
      case u'@':
      case u'!':
      case u';':
      case u'.':
      case u'_':
      case u'}':
        return Make(Tok::kOther, 1);
      default:
        Fail(kErrTokenNotAllowed, text_.substr(pos_, 1));
    }
  }

  Token String(char16_t quote) {
    Token token;
    token.kind = Tok::kString;
    ++pos_;
    for (;;) {
      if (AtEnd()) Fail(kErrExpected, std::u16string(1, quote));
      const char16_t c = Peek();
      ++pos_;
      if (c == quote) {
        if (Peek() != quote) return token;
        ++pos_;
      }
      token.text.push_back(c);
    }
  }

  Token Number() {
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
    ++pos_;
    const std::size_t start = pos_;
    Token token;
    token.kind = Tok::kReference;
    if (IsDigit(Peek())) {
      std::int64_t number = 0;
      while (IsDigit(Peek())) {
        number = std::min<std::int64_t>(number * 10 + (Peek() - u'0'), 1'000'000);
        ++pos_;
      }
      if (IsNameChar(Peek())) Fail(kErrTokenNotAllowed, text_.substr(start - 1, pos_ - start + 2));
      token.number = static_cast<int>(number);
      token.text = std::u16string(text_.substr(start, pos_ - start));
      return token;
    }
    while (IsNameChar(Peek())) ++pos_;
    if (pos_ == start) Fail(kErrTokenNotAllowed, u"$");
    token.text = std::u16string(text_.substr(start, pos_ - start));
    return token;
  }

  Token BraceReference() {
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

  std::u16string_view text_;
  std::size_t pos_ = 0;
};

// ---------------------------------------------------------------------------------------
// Functions

struct FunctionEntry {
  std::u16string_view name;
  Function function;
  int min_args;
  int max_args;
};

constexpr FunctionEntry kFunctions[] = {
    {u"IsUndef", Function::kIsUndef, 1, 1},
    {u"Exists", Function::kExists, 1, 1},
    {u"Sel", Function::kSel, 1, 255},
    {u"Choice", Function::kChoice, 1, 256},
    {u"Ceil", Function::kCeil, 1, 1},
    {u"Floor", Function::kFloor, 1, 1},
    {u"Int", Function::kInt, 1, 1},
    {u"Frac", Function::kFrac, 1, 1},
    {u"Sqrt", Function::kSqrt, 1, 1},
    {u"Log", Function::kLog, 1, 1},
    {u"Exp", Function::kExp, 1, 1},
    {u"Sin", Function::kSin, 1, 1},
    {u"Cos", Function::kCos, 1, 1},
    {u"ArcTan", Function::kArcTan, 1, 1},
    {u"Year", Function::kYear, 1, 1},
    {u"Month", Function::kMonth, 1, 1},
    {u"Day", Function::kDay, 1, 1},
    {u"Hour", Function::kHour, 1, 1},
    {u"Minute", Function::kMinute, 1, 1},
    {u"Second", Function::kSecond, 1, 1},
    {u"Millisecond", Function::kMillisecond, 1, 1},
    {u"Week", Function::kWeek, 1, 1},
    {u"WeekDayNo", Function::kWeekDayNo, 1, 1},
    {u"DayOfWeek", Function::kDayOfWeek, 1, 1},
    {u"MakeDate", Function::kMakeDate, 3, 3},
    {u"MakeTime", Function::kMakeTime, 3, 3},
    {u"MakeDateTime", Function::kMakeDateTime, 6, 6},
    {u"CombineDateTime", Function::kCombineDateTime, 2, 2},
    {u"Length", Function::kLength, 1, 1},
    {u"LTrim", Function::kLTrim, 1, 1},
    {u"RTrim", Function::kRTrim, 1, 1},
    {u"LeftStr", Function::kLeftStr, 2, 2},
    {u"RightStr", Function::kRightStr, 2, 2},
    {u"Today", Function::kToday, 0, 0},
    {u"Now", Function::kNow, 0, 0},
};

const FunctionEntry* FindFunction(std::u16string_view name) {
  for (const FunctionEntry& entry : kFunctions)
    if (SameWord(name, entry.name)) return &entry;
  return nullptr;
}

// ---------------------------------------------------------------------------------------
// Constants

Value NumberValue(const std::u16string& text) {
  const std::string ascii = Utf16ToAnsi(text);
  const bool underscore = ascii.find('_') != std::string::npos;
  const bool colon = ascii.find(':') != std::string::npos;
  const auto dots = std::count(ascii.begin(), ascii.end(), '.');
  if (underscore) {
    const std::optional<TimeStamp> value = ParseTimeStamp(ascii);
    if (!value || !IsValidPackedDate(value->date)) Fail(kErrInvalidTimestamp, text);
    return Value::DateTime(*value);
  }
  if (colon) {
    const std::optional<std::int32_t> ms = ParseTime(ascii);
    if (!ms) Fail(kErrInvalidTime, text);
    return Value::Time(std::int64_t{*ms} * kTicksPerMillisecond);
  }
  if (dots == 2) {
    const std::optional<std::int32_t> packed = ParseDate(ascii);
    const std::optional<std::int32_t> day = packed ? DayNumberFromPacked(*packed) : std::nullopt;
    if (!day || *day == 0) Fail(kErrInvalidDate, text);
    return Value::Date(*day);
  }
  if (dots == 1 || ascii.find(',') != std::string::npos) {
    const std::optional<double> real = ParseReal(ascii);
    if (!real || !std::isfinite(*real)) Fail(kErrInvalidNumber, text);
    return Value::Real(*real);
  }
  const std::optional<std::int64_t> integer = ParseInteger(ascii);
  if (!integer) Fail(kErrInvalidNumber, text);
  return Value::Integer(*integer);
}

bool IsIntegerColumn(ColumnType type) {
  switch (type) {
    case ColumnType::kSmallInt:
    case ColumnType::kByte:
    case ColumnType::kEnum:
    case ColumnType::kLongInt:
    case ColumnType::kRecordId:
    case ColumnType::kLink:
    case ColumnType::kHugeInt:
      return true;
    default:
      return false;
  }
}

// A string constant compared with a column of another kind takes the column's kind.
Value ConvertForColumn(const Value& constant, ColumnType type) {
  if (constant.kind() != ValueKind::kString) return constant;
  const std::u16string& text = constant.string();
  const std::string ascii = Utf16ToAnsi(text);
  switch (type) {
    case ColumnType::kDate: {
      const std::optional<std::int32_t> packed = ParseDate(ascii);
      if (!packed) Fail(kErrInvalidDate, text);
      if (*packed == kEmptyDate) return Value();
      const std::optional<std::int32_t> day = DayNumberFromPacked(*packed);
      if (!day) Fail(kErrInvalidDate, text);
      return Value::Date(*day);
    }
    case ColumnType::kTime: {
      const std::optional<std::int32_t> ms = ParseTime(ascii);
      if (!ms) Fail(kErrInvalidTime, text);
      return Value::Time(std::int64_t{*ms} * kTicksPerMillisecond);
    }
    case ColumnType::kTimeStamp: {
      const std::optional<TimeStamp> value = ParseTimeStamp(ascii);
      if (!value || !IsValidPackedDate(value->date)) Fail(kErrInvalidTimestamp, text);
      return Value::DateTime(*value);
    }
    case ColumnType::kBoolean:
      return Value::Integer(ParseBoolean(ascii) ? 1 : 0);
    case ColumnType::kFloat: {
      const std::optional<double> real = ParseReal(ascii);
      if (!real) Fail(kErrInvalidNumber, text);
      return Value::Real(*real);
    }
    default:
      if (IsIntegerColumn(type) && type != ColumnType::kEnum) {
        const std::optional<std::int64_t> integer = ParseInteger(ascii);
        if (!integer) Fail(kErrInvalidNumber, text);
        return Value::Integer(*integer);
      }
      return constant;
  }
}

// ---------------------------------------------------------------------------------------
// Parser

class Parser {
 public:
  Parser(std::vector<Token> tokens, const ConditionScope& scope)
      : tokens_(std::move(tokens)), scope_(scope) {}

  void Run() {
    if (Peek().kind == Tok::kEnd) Fail(kErrExpressionIncomplete);
    ParseCondition(false);
    if (Peek().kind != Tok::kEnd) Unexpected();
  }

  std::vector<Node> TakeNodes() { return std::move(nodes_); }
  std::vector<int> TakeColumns() {
    std::sort(columns_.begin(), columns_.end());
    columns_.erase(std::unique(columns_.begin(), columns_.end()), columns_.end());
    return std::move(columns_);
  }

 private:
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

  const Token& Peek() const { return tokens_[pos_]; }
  const Token& Take() {
    const Token& token = tokens_[pos_];
    if (token.kind != Tok::kEnd) ++pos_;
    return token;
  }
  [[noreturn]] void Unexpected() const {
    if (Peek().kind == Tok::kEnd) Fail(kErrExpressionIncomplete);
    Fail(kErrTokenNotAllowed, Peek().text);
  }
  void Expect(Tok kind, std::u16string_view spelling) {
    if (Peek().kind != kind) {
      if (Peek().kind == Tok::kEnd) Fail(kErrExpected, spelling);
      Unexpected();
    }
    Take();
  }
  // "," separates list items instead of joining conditions.
  bool IsAnd(bool in_list) const { return Peek().kind == Tok::kAnd && !(in_list && Peek().comma); }

  std::uint32_t Add(Node node) {
    nodes_.push_back(std::move(node));
    return static_cast<std::uint32_t>(nodes_.size() - 1);
  }
  std::uint32_t AddChain(NodeKind kind, std::vector<std::uint32_t> args) {
    if (args.size() == 1) return args[0];
    Node node;
    node.kind = kind;
    node.args = std::move(args);
    return Add(std::move(node));
  }

  std::uint32_t ParseCondition(bool in_list) {
    DepthGuard guard(depth_);
    std::vector<std::uint32_t> terms{ParseConjunct(in_list)};
    while (Peek().kind == Tok::kOr) {
      Take();
      terms.push_back(ParseConjunct(in_list));
    }
    return AddChain(NodeKind::kOr, std::move(terms));
  }

  std::uint32_t ParseConjunct(bool in_list) {
    std::vector<std::uint32_t> factors{ParseNegation()};
    while (IsAnd(in_list)) {
      Take();
      factors.push_back(ParseNegation());
    }
    return AddChain(NodeKind::kAnd, std::move(factors));
  }

  std::uint32_t ParseNegation() {
    if (Peek().kind != Tok::kNot) return ParseRelation();
    DepthGuard guard(depth_);
    Take();
    Node node;
    node.kind = NodeKind::kNot;
    node.args = {ParseNegation()};
    return Add(std::move(node));
  }

  std::uint32_t ParseRelation() {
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
        return Add(std::move(node));
      }
      case Tok::kFrom:
        Take();
        node.kind = NodeKind::kRange;
        node.args.push_back(ParseSum());
        Expect(Tok::kUpto, u"BIS");
        node.args.push_back(ParseSum());
        break;
      case Tok::kIn:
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
    ConvertConstants(node);
    return Add(std::move(node));
  }

  // Constants beside a column of a non-text kind take the column's kind.
  void ConvertConstants(const Node& node) {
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
    Node node;
    node.kind = NodeKind::kSum;
    node.args = {ParseTerm()};
    node.ops = {u'+'};
    while (Peek().kind == Tok::kPlus || Peek().kind == Tok::kMinus) {
      node.ops.push_back(Take().kind == Tok::kPlus ? u'+' : u'-');
      node.args.push_back(ParseTerm());
    }
    if (node.args.size() == 1) return node.args[0];
    return Add(std::move(node));
  }

  std::uint32_t ParseTerm() {
    Node node;
    node.kind = NodeKind::kProduct;
    node.args = {ParseSign()};
    node.ops = {u'*'};
    while (Peek().kind == Tok::kStar || Peek().kind == Tok::kSlash) {
      node.ops.push_back(Take().kind == Tok::kStar ? u'*' : u'/');
      node.args.push_back(ParseSign());
    }
    if (node.args.size() == 1) return node.args[0];
    return Add(std::move(node));
  }

  std::uint32_t ParseSign() {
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
    columns_.push_back(column.number);
    return Add(std::move(node));
  }

  std::uint32_t Reference(const Token& token) {
    if (token.number > 0) {
      if (const std::optional<ScopeColumn> column = scope_.FindColumnNumber(token.number))
        return ColumnNode(*column);
      Fail(kErrUnknownIdentifier, u"$" + token.text);
    }
    if (const std::optional<ScopeColumn> column = scope_.FindColumn(token.text))
      return ColumnNode(*column);
    if (std::optional<Value> variable = scope_.FindVariable(token.text))
      return Constant(std::move(*variable));
    Fail(kErrUnknownIdentifier, token.text);
  }

  std::uint32_t ParsePrimary() {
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
        const std::uint32_t inner = ParseCondition(false);
        Expect(Tok::kRParen, u")");
        return inner;
      }
      default:
        return Identifier(token);
    }
  }

  std::uint32_t Identifier(const Token& token) {
    if (SameWord(token.text, u"null")) return Constant(Value());
    if (SameWord(token.text, u"true") || SameWord(token.text, u"wahr"))
      return Constant(Value::Integer(1));
    if (SameWord(token.text, u"false") || SameWord(token.text, u"falsch"))
      return Constant(Value::Integer(0));
    const FunctionEntry* entry = FindFunction(token.text);
    if (entry == nullptr) {
      Token reference = token;
      reference.kind = Tok::kReference;
      return Reference(reference);
    }
    Node node;
    node.kind = NodeKind::kFunction;
    node.function = entry->function;
    if (Peek().kind == Tok::kLParen) {
      DepthGuard guard(depth_);
      Take();
      if (Peek().kind != Tok::kRParen) {
        node.args.push_back(ParseCondition(true));
        while (Peek().kind == Tok::kAnd && Peek().comma) {
          Take();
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

  std::vector<Token> tokens_;
  std::size_t pos_ = 0;
  const ConditionScope& scope_;
  std::vector<Node> nodes_;
  std::vector<int> columns_;
  int depth_ = 0;
};

}  // namespace

// ---------------------------------------------------------------------------------------
// Evaluation

namespace {

Value FromTruth(Truth truth) {
  if (truth == Truth::kUnknown) return Value();
  return Value::Integer(truth == Truth::kTrue ? 1 : 0);
}

Truth Negate(Truth truth) {
  if (truth == Truth::kUnknown) return truth;
  return truth == Truth::kTrue ? Truth::kFalse : Truth::kTrue;
}

Truth FromBool(bool value) { return value ? Truth::kTrue : Truth::kFalse; }

bool HoldsSomething(const Value& value) {
  switch (value.kind()) {
    case ValueKind::kNull:
      return false;
    case ValueKind::kInteger:
      return value.integer() != 0;
    case ValueKind::kReal:
      return value.real() != 0;
    case ValueKind::kString:
      return !value.string().empty();
    default:
      return true;
  }
}

[[noreturn]] void Mismatch(const Value& a, const Value& b, std::string_view joiner) {
  std::string text(ValueKindName(a.kind()));
  text += joiner;
  text += ValueKindName(b.kind());
  ThrowEngineError(kErrTypeMismatch, std::move(text));
}

bool IsNumber(const Value& value) {
  return value.kind() == ValueKind::kInteger || value.kind() == ValueKind::kReal;
}

double AsDouble(const Value& value) {
  return value.kind() == ValueKind::kReal ? value.real() : static_cast<double>(value.integer());
}

std::int64_t RoundToInteger(double value) {
  if (!std::isfinite(value) || std::fabs(value) >= 9.2e18) Fail(kErrOutOfRange);
  return std::llround(value);
}

TimeStamp AsTimeStamp(const Value& value) {
  if (value.kind() == ValueKind::kDateTime) return value.date_time();
  const std::optional<std::int32_t> packed = PackedFromDayNumber(value.day_number());
  if (!packed) Fail(kErrOutOfRange);
  return TimeStamp{*packed, 0};
}

template <typename T>
int Order(T a, T b) {
  return a < b ? -1 : (b < a ? 1 : 0);
}

// Both values hold something.
int CompareValues(const Value& a, const Value& b, const EvaluationContext& context) {
  const ValueKind ka = a.kind();
  const ValueKind kb = b.kind();
  if (ka == ValueKind::kString && kb == ValueKind::kString) {
    return context.collation != nullptr
               ? context.collation->Compare(a.string(), b.string(), context.string_options)
               : CompareWide(a.string(), b.string(), context.string_options);
  }
  const bool a_int = ka == ValueKind::kInteger || ka == ValueKind::kDate;
  const bool b_int = kb == ValueKind::kInteger || kb == ValueKind::kDate;
  if ((a_int || ka == ValueKind::kReal) && (b_int || kb == ValueKind::kReal)) {
    auto whole = [](const Value& v) -> std::int64_t {
      return v.kind() == ValueKind::kDate ? v.day_number() : v.integer();
    };
    if (a_int && b_int) return Order(whole(a), whole(b));
    const double da = ka == ValueKind::kReal ? a.real() : static_cast<double>(whole(a));
    const double db = kb == ValueKind::kReal ? b.real() : static_cast<double>(whole(b));
    return Order(da, db);
  }
  if (ka == ValueKind::kTime && kb == ValueKind::kTime)
    return Order(a.time_ticks(), b.time_ticks());
  const bool a_stamp = ka == ValueKind::kDateTime || ka == ValueKind::kDate;
  const bool b_stamp = kb == ValueKind::kDateTime || kb == ValueKind::kDate;
  if (a_stamp && b_stamp) return CompareTimeStamps(AsTimeStamp(a), AsTimeStamp(b));
  Mismatch(a, b, "<->");
}

Truth CompareTruth(CompareOp op, int order) {
  switch (op) {
    case CompareOp::kEq:
      return FromBool(order == 0);
    case CompareOp::kNe:
      return FromBool(order != 0);
    case CompareOp::kLt:
      return FromBool(order < 0);
    case CompareOp::kLe:
      return FromBool(order <= 0);
    case CompareOp::kGt:
      return FromBool(order > 0);
    case CompareOp::kGe:
      return FromBool(order >= 0);
  }
  return Truth::kUnknown;
}

std::int32_t PackedOf(std::int32_t day_number) {
  const std::optional<std::int32_t> packed = PackedFromDayNumber(day_number);
  if (!packed) Fail(kErrOutOfRange);
  return *packed;
}

// The display text of a value, as LIKE, HAS and SIMILAR read it; NULL reads as empty.
std::u16string DisplayText(const Value& value) {
  switch (value.kind()) {
    case ValueKind::kNull:
      return {};
    case ValueKind::kInteger:
      return Ascii(std::to_string(value.integer()));
    case ValueKind::kReal:
      return Ascii(RealText(value.real()));
    case ValueKind::kString:
      return value.string();
    case ValueKind::kTime:
      return Ascii(
          DisplayTimeText(static_cast<std::int32_t>(value.time_ticks() / kTicksPerMillisecond), 4));
    case ValueKind::kDate:
      return Ascii(DisplayDateText(PackedOf(value.day_number())));
    case ValueKind::kDateTime:
      return Ascii(DisplayTimeStampText(value.date_time()));
  }
  return {};
}

bool SameChar(char16_t a, char16_t b, bool case_sensitive) {
  if (case_sensitive) return a == b;
  return Utf16ToUpper(a) == Utf16ToUpper(b);
}

// "*" matches any run, "?" any one character. Iterative, with one back-tracking point.
bool Matches(std::u16string_view subject, std::u16string_view pattern, bool case_sensitive) {
  if (pattern.empty()) return true;
  std::size_t s = 0;
  std::size_t p = 0;
  std::size_t star = std::u16string_view::npos;
  std::size_t resume = 0;
  while (s < subject.size()) {
    if (p < pattern.size() && pattern[p] == u'*') {
      star = p++;
      resume = s;
    } else if (p < pattern.size() &&
               (pattern[p] == u'?' || SameChar(pattern[p], subject[s], case_sensitive))) {
      ++p;
      ++s;
    } else if (star != std::u16string_view::npos) {
      p = star + 1;
      s = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == u'*') ++p;
  return p == pattern.size();
}

std::u16string Upper(std::u16string text) {
  for (char16_t& c : text) c = Utf16ToUpper(c);
  return text;
}

TimeStamp CurrentTime(const EvaluationContext& context) {
  if (context.now) return *context.now;
  const std::optional<TimeStamp> now = TimeStampFromDateTime(platform::Now());
  if (!now) Fail(kErrOutOfRange);
  return *now;
}

Value Arithmetic(const Value& a, const Value& b, char16_t op) {
  if (a.is_null() || b.is_null()) return Value();
  const ValueKind ka = a.kind();
  const ValueKind kb = b.kind();
  if (ka == ValueKind::kString && kb == ValueKind::kString && op == u'+')
    return Value::String(a.string() + b.string());
  if (IsNumber(a) && IsNumber(b)) {
    if (op == u'/') {
      if (AsDouble(b) == 0) Fail(kErrDivisionByZero);
      return Value::Real(AsDouble(a) / AsDouble(b));
    }
    if (ka == ValueKind::kInteger && kb == ValueKind::kInteger) {
      std::int64_t result = 0;
      const bool overflow = op == u'+' ? __builtin_add_overflow(a.integer(), b.integer(), &result)
                            : op == u'-'
                                ? __builtin_sub_overflow(a.integer(), b.integer(), &result)
                                : __builtin_mul_overflow(a.integer(), b.integer(), &result);
      if (overflow) Fail(kErrOutOfRange);
      return Value::Integer(result);
    }
    const double x = AsDouble(a);
    const double y = AsDouble(b);
    return Value::Real(op == u'+' ? x + y : op == u'-' ? x - y : x * y);
  }
  if (op == u'+' || op == u'-') {
    const double sign = op == u'+' ? 1 : -1;
    if (ka == ValueKind::kDate && IsNumber(b)) {
      const std::int64_t day = std::int64_t{a.day_number()} +
                               static_cast<std::int64_t>(sign) * RoundToInteger(AsDouble(b));
      if (day < 1 || !PackedFromDayNumber(static_cast<std::int32_t>(day))) Fail(kErrOutOfRange);
      return Value::Date(static_cast<std::int32_t>(day));
    }
    if (ka == ValueKind::kDate && kb == ValueKind::kDate && op == u'-')
      return Value::Integer(std::int64_t{a.day_number()} - b.day_number());
    if (ka == ValueKind::kDateTime && IsNumber(b)) {
      const double amount = sign * AsDouble(b);
      if (!std::isfinite(amount) || std::fabs(amount) > 4e6) Fail(kErrOutOfRange);
      const std::optional<TimeStamp> moved =
          AddToTimeStamp(a.date_time(), amount, TimeUnit::kDay, Rounding::kNearest);
      if (!moved) Fail(kErrOutOfRange);
      return Value::DateTime(*moved);
    }
    if (ka == ValueKind::kTime && IsNumber(b)) {
      constexpr std::int64_t kTicksPerMinute = 60'000 * kTicksPerMillisecond;
      constexpr std::int64_t kTicksPerDay =
          std::int64_t{kMillisecondsPerDay} * kTicksPerMillisecond;
      const double minutes = sign * AsDouble(b);
      if (!std::isfinite(minutes) || std::fabs(minutes) > 1e9) Fail(kErrOutOfRange);
      std::int64_t ticks =
          a.time_ticks() % kTicksPerDay +
          static_cast<std::int64_t>(std::llround(minutes * kTicksPerMinute)) % kTicksPerDay;
      ticks %= kTicksPerDay;
      if (ticks < 0) ticks += kTicksPerDay;
      return Value::Time(ticks);
    }
    if (ka == ValueKind::kTime && kb == ValueKind::kTime && op == u'-')
      return Value::Real(static_cast<double>(a.time_ticks() - b.time_ticks()) / 600'000'000.0);
  }
  Mismatch(a, b, "->");
}

}  // namespace

namespace {

class Evaluator {
 public:
  Evaluator(const std::vector<Node>& nodes, const ConditionRecord& record,
            const EvaluationContext& context)
      : nodes_(nodes), record_(record), context_(context) {}

  Truth Test(std::uint32_t index) const {
    const Node& node = nodes_[index];
    switch (node.kind) {
      case NodeKind::kNot:
        return Negate(Test(node.args[0]));
      case NodeKind::kAnd: {
        Truth result = Truth::kTrue;
        for (const std::uint32_t arg : node.args) {
          const Truth truth = Test(arg);
          if (truth == Truth::kFalse) return truth;
          if (truth == Truth::kUnknown) result = truth;
        }
        return result;
      }
      case NodeKind::kOr: {
        Truth result = Truth::kFalse;
        for (const std::uint32_t arg : node.args) {
          const Truth truth = Test(arg);
          if (truth == Truth::kTrue) return truth;
          if (truth == Truth::kUnknown) result = truth;
        }
        return result;
      }
      case NodeKind::kCompare: {
        const Value left = Evaluate(node.args[0]);
        const Value right = Evaluate(node.args[1]);
        if (left.is_null() || right.is_null()) return Truth::kUnknown;
        return CompareTruth(node.compare, CompareValues(left, right, context_));
      }
      case NodeKind::kRange: {
        const Value value = Evaluate(node.args[0]);
        const Value upper = Evaluate(node.args[2]);
        if (value.is_null() || upper.is_null()) return Truth::kUnknown;
        if (CompareValues(value, upper, context_) > 0) return Truth::kFalse;
        const Value lower = Evaluate(node.args[1]);
        if (lower.is_null()) return Truth::kUnknown;
        return FromBool(CompareValues(value, lower, context_) >= 0);
      }
      case NodeKind::kIn: {
        const Value value = Evaluate(node.args[0]);
        Truth result = Truth::kFalse;
        for (std::size_t i = 1; i < node.args.size(); ++i) {
          const Value item = Evaluate(node.args[i]);
          if (value.is_null() || item.is_null()) {
            result = Truth::kUnknown;
          } else if (CompareValues(value, item, context_) == 0) {
            return Truth::kTrue;
          }
        }
        return result;
      }
      case NodeKind::kLike:
        return FromBool(Matches(DisplayText(Evaluate(node.args[0])),
                                DisplayText(Evaluate(node.args[1])),
                                (context_.string_options & kCompareCaseSensitive) != 0));
      case NodeKind::kHas:
        return FromBool(
            DisplayText(Evaluate(node.args[0])).find(DisplayText(Evaluate(node.args[1]))) !=
            std::u16string::npos);
      case NodeKind::kSimilar:
        return FromBool(Upper(DisplayText(Evaluate(node.args[0])))
                            .find(Upper(DisplayText(Evaluate(node.args[1])))) !=
                        std::u16string::npos);
      default:
        return FromBool(HoldsSomething(Evaluate(index)));
    }
  }

  Value Evaluate(std::uint32_t index) const {
    const Node& node = nodes_[index];
    switch (node.kind) {
      case NodeKind::kConstant:
        return node.value;
      case NodeKind::kColumn:
        return record_.ColumnValue(node.column);
      case NodeKind::kSum:
      case NodeKind::kProduct: {
        Value result = Evaluate(node.args[0]);
        for (std::size_t i = 1; i < node.args.size(); ++i)
          result = Arithmetic(result, Evaluate(node.args[i]), node.ops[i]);
        return result;
      }
      case NodeKind::kNegate: {
        const Value value = Evaluate(node.args[0]);
        if (value.is_null()) return value;
        if (value.kind() == ValueKind::kReal) return Value::Real(-value.real());
        if (value.kind() != ValueKind::kInteger) Fail(kErrOperatorNotAllowed, u"-");
        if (value.integer() == std::numeric_limits<std::int64_t>::min()) Fail(kErrOutOfRange);
        return Value::Integer(-value.integer());
      }
      case NodeKind::kFunction:
        return Call(node);
      default:
        return FromTruth(Test(index));
    }
  }

 private:
  std::int64_t IntegerArg(const Node& node, std::size_t i) const {
    const Value value = Evaluate(node.args[i]);
    if (value.kind() == ValueKind::kInteger) return value.integer();
    if (value.kind() == ValueKind::kReal) return RoundToInteger(value.real());
    Mismatch(value, Value::Integer(0), "->");
  }

  std::optional<CalendarDate> DateOf(const Value& value) const {
    if (value.kind() == ValueKind::kDate) return UnpackDate(PackedOf(value.day_number()));
    if (value.kind() == ValueKind::kDateTime) return UnpackDate(value.date_time().date);
    return std::nullopt;
  }

  std::int64_t MillisecondsOf(const Value& value) const {
    if (value.kind() == ValueKind::kTime) return value.time_ticks() / kTicksPerMillisecond;
    if (value.kind() == ValueKind::kDateTime) return value.date_time().milliseconds;
    Mismatch(value, Value::Time(0), "->");
  }

  std::int32_t DayNumberOf(const Value& value) const {
    if (value.kind() == ValueKind::kDate) return value.day_number();
    if (value.kind() == ValueKind::kDateTime) {
      const std::optional<std::int32_t> day = DayNumberFromPacked(value.date_time().date);
      if (!day) Fail(kErrOutOfRange);
      return *day;
    }
    Mismatch(value, Value::Date(0), "->");
  }

  Value Math(const Value& value, Function function) const {
    if (!IsNumber(value)) Mismatch(value, Value::Real(0), "->");
    const double x = AsDouble(value);
    double result = 0;
    switch (function) {
      case Function::kCeil:
        return value.kind() == ValueKind::kInteger ? value
                                                   : Value::Integer(RoundToInteger(std::ceil(x)));
      case Function::kFloor:
        return value.kind() == ValueKind::kInteger ? value
                                                   : Value::Integer(RoundToInteger(std::floor(x)));
      case Function::kInt:
        return value.kind() == ValueKind::kInteger ? value
                                                   : Value::Integer(RoundToInteger(std::trunc(x)));
      case Function::kFrac:
        return Value::Real(x - std::trunc(x));
      case Function::kSqrt:
        if (x < 0) Fail(kErrOutOfRange);
        result = std::sqrt(x);
        break;
      case Function::kLog:
        if (x <= 0) Fail(kErrOutOfRange);
        result = std::log(x);
        break;
      case Function::kExp:
        result = std::exp(x);
        break;
      case Function::kSin:
        result = std::sin(x);
        break;
      case Function::kCos:
        result = std::cos(x);
        break;
      default:
        result = std::atan(x);
        break;
    }
    if (!std::isfinite(result)) Fail(kErrOutOfRange);
    return Value::Real(result);
  }

  Value Call(const Node& node) const {
    const Function function = node.function;
    switch (function) {
      case Function::kIsUndef:
        return Value::Integer(Evaluate(node.args[0]).is_null() ? 1 : 0);
      case Function::kExists:
        return Value::Integer(Evaluate(node.args[0]).is_null() ? 0 : 1);
      case Function::kSel: {
        for (std::size_t i = 0; i < node.args.size(); ++i)
          if (Test(node.args[i]) == Truth::kTrue)
            return Value::Integer(static_cast<std::int64_t>(i) + 1);
        return Value::Integer(static_cast<std::int64_t>(node.args.size()) + 1);
      }
      case Function::kChoice: {
        const Value choice = Evaluate(node.args[0]);
        if (choice.is_null()) return Value();
        const std::int64_t i = IntegerArg(node, 0);
        if (i < 1 || i >= static_cast<std::int64_t>(node.args.size())) return Value();
        return Evaluate(node.args[static_cast<std::size_t>(i)]);
      }
      case Function::kToday: {
        const std::optional<std::int32_t> day = DayNumberFromPacked(CurrentTime(context_).date);
        if (!day) Fail(kErrOutOfRange);
        return Value::Date(*day);
      }
      case Function::kNow:
        return Value::Time(std::int64_t{CurrentTime(context_).milliseconds} * kTicksPerMillisecond);
      case Function::kMakeDate:
      case Function::kMakeDateTime: {
        std::int64_t parts[6] = {};
        for (std::size_t i = 0; i < node.args.size(); ++i) {
          if (Evaluate(node.args[i]).is_null()) return Value();
          parts[i] = std::clamp<std::int64_t>(IntegerArg(node, i), -1, 100'000);
        }
        const std::optional<std::int32_t> packed = PackDate(
            static_cast<int>(parts[0]), static_cast<int>(parts[1]), static_cast<int>(parts[2]));
        if (!packed) Fail(kErrOutOfRange);
        if (function == Function::kMakeDate) return Value::Date(DayNumber(UnpackDate(*packed)));
        if (parts[3] < 0 || parts[3] > 23 || parts[4] < 0 || parts[4] > 59 || parts[5] < 0 ||
            parts[5] > 59)
          Fail(kErrOutOfRange);
        return Value::DateTime(TimeStamp{
            *packed,
            static_cast<std::int32_t>((parts[3] * 3600 + parts[4] * 60 + parts[5]) * 1000)});
      }
      case Function::kMakeTime: {
        std::int64_t parts[3] = {};
        for (std::size_t i = 0; i < 3; ++i) {
          if (Evaluate(node.args[i]).is_null()) return Value();
          parts[i] = IntegerArg(node, i);
        }
        if (parts[0] < 0 || parts[0] > 23 || parts[1] < 0 || parts[1] > 59 || parts[2] < 0 ||
            parts[2] > 59)
          Fail(kErrOutOfRange);
        return Value::Time((parts[0] * 3600 + parts[1] * 60 + parts[2]) * 1000 *
                           kTicksPerMillisecond);
      }
      case Function::kCombineDateTime: {
        const Value date = Evaluate(node.args[0]);
        const Value time = Evaluate(node.args[1]);
        if (date.is_null() || time.is_null()) return Value();
        TimeStamp stamp =
            AsTimeStamp(date.kind() == ValueKind::kDate ? date : Value::Date(DayNumberOf(date)));
        stamp.milliseconds = static_cast<std::int32_t>(MillisecondsOf(time));
        return Value::DateTime(stamp);
      }
      case Function::kLeftStr:
      case Function::kRightStr: {
        const Value text = Evaluate(node.args[0]);
        if (text.is_null() || Evaluate(node.args[1]).is_null()) return Value();
        std::u16string s = DisplayText(text);
        const std::int64_t n =
            std::clamp<std::int64_t>(IntegerArg(node, 1), 0, static_cast<std::int64_t>(s.size()));
        const std::size_t count = static_cast<std::size_t>(n);
        return Value::String(function == Function::kLeftStr ? s.substr(0, count)
                                                            : s.substr(s.size() - count));
      }
      default:
        break;
    }
    const Value value = Evaluate(node.args[0]);
    if (value.is_null()) return value;
    switch (function) {
      case Function::kYear:
      case Function::kMonth:
      case Function::kDay: {
        const std::optional<CalendarDate> date = DateOf(value);
        if (!date) Mismatch(value, Value::Date(0), "->");
        return Value::Integer(function == Function::kYear    ? date->year
                              : function == Function::kMonth ? date->month
                                                             : date->day);
      }
      case Function::kHour:
        return Value::Integer(MillisecondsOf(value) / 3'600'000);
      case Function::kMinute:
        return Value::Integer(MillisecondsOf(value) / 60'000 % 60);
      case Function::kSecond:
        return Value::Integer(MillisecondsOf(value) / 1000 % 60);
      case Function::kMillisecond:
        return Value::Integer(MillisecondsOf(value) % 1000);
      case Function::kWeekDayNo:
      case Function::kDayOfWeek:
      case Function::kWeek: {
        // Day 367, 1 January of year 1, was a Monday.
        const std::int64_t day = DayNumberOf(value);
        const std::int64_t monday_based = ((day - 367) % 7 + 7) % 7;
        if (function == Function::kWeekDayNo) return Value::Integer(monday_based + 1);
        if (function == Function::kDayOfWeek) return Value::Integer((monday_based + 1) % 7 + 1);
        const std::int64_t thursday = day - monday_based + 3;
        if (thursday < 1 || thursday > std::numeric_limits<std::int32_t>::max())
          Fail(kErrOutOfRange);
        const std::optional<std::int32_t> packed =
            PackedFromDayNumber(static_cast<std::int32_t>(thursday));
        if (!packed) Fail(kErrOutOfRange);
        const CalendarDate first{UnpackDate(*packed).year, 1, 1};
        return Value::Integer((thursday - DayNumber(first)) / 7 + 1);
      }
      case Function::kLength:
        return Value::Integer(static_cast<std::int64_t>(DisplayText(value).size()));
      case Function::kLTrim:
      case Function::kRTrim: {
        std::u16string s = DisplayText(value);
        if (function == Function::kLTrim) {
          s.erase(0, std::min(s.find_first_not_of(u' '), s.size()));
        } else {
          const std::size_t last = s.find_last_not_of(u' ');
          s.erase(last == std::u16string::npos ? 0 : last + 1);
        }
        return Value::String(std::move(s));
      }
      default:
        return Math(value, function);
    }
  }

  const std::vector<Node>& nodes_;
  const ConditionRecord& record_;
  const EvaluationContext& context_;
};

}  // namespace

CompiledExpression::CompiledExpression(std::vector<Node> nodes, std::vector<int> columns)
    : nodes_(std::move(nodes)), columns_(std::move(columns)) {}

CompiledExpression::~CompiledExpression() = default;

std::shared_ptr<const CompiledExpression> CompiledExpression::Compile(std::u16string_view text,
                                                                      const ConditionScope& scope) {
  Parser parser(Lexer(text).Run(), scope);
  parser.Run();
  std::vector<Node> nodes = parser.TakeNodes();
  std::vector<int> columns = parser.TakeColumns();
  return std::make_shared<const CompiledExpression>(std::move(nodes), std::move(columns));
}

Value CompiledExpression::Evaluate(const ConditionRecord& record,
                                   const EvaluationContext& context) const {
  return Evaluator(nodes_, record, context).Evaluate(static_cast<std::uint32_t>(nodes_.size() - 1));
}

Truth CompiledExpression::Test(const ConditionRecord& record,
                               const EvaluationContext& context) const {
  return Evaluator(nodes_, record, context).Test(static_cast<std::uint32_t>(nodes_.size() - 1));
}

// ---------------------------------------------------------------------------------------
// Index rating

namespace {

struct Restriction {
  int column = 0;
  CompareOp op = CompareOp::kEq;
  Value value;
};

CompareOp Mirror(CompareOp op) {
  switch (op) {
    case CompareOp::kLt:
      return CompareOp::kGt;
    case CompareOp::kLe:
      return CompareOp::kGe;
    case CompareOp::kGt:
      return CompareOp::kLt;
    case CompareOp::kGe:
      return CompareOp::kLe;
    default:
      return op;
  }
}

void CollectRestrictions(const std::vector<Node>& nodes, std::uint32_t index,
                         std::vector<Restriction>& out) {
  const Node& node = nodes[index];
  if (node.kind == NodeKind::kAnd) {
    for (const std::uint32_t arg : node.args) CollectRestrictions(nodes, arg, out);
    return;
  }
  if (node.kind == NodeKind::kCompare && node.compare != CompareOp::kNe) {
    const Node& left = nodes[node.args[0]];
    const Node& right = nodes[node.args[1]];
    if (left.kind == NodeKind::kColumn && right.kind == NodeKind::kConstant &&
        !right.value.is_null())
      out.push_back({left.column, node.compare, right.value});
    else if (right.kind == NodeKind::kColumn && left.kind == NodeKind::kConstant &&
             !left.value.is_null())
      out.push_back({right.column, Mirror(node.compare), left.value});
    return;
  }
  if (node.kind == NodeKind::kRange) {
    const Node& value = nodes[node.args[0]];
    const Node& lower = nodes[node.args[1]];
    const Node& upper = nodes[node.args[2]];
    if (value.kind != NodeKind::kColumn) return;
    if (lower.kind == NodeKind::kConstant && !lower.value.is_null())
      out.push_back({value.column, CompareOp::kGe, lower.value});
    if (upper.kind == NodeKind::kConstant && !upper.value.is_null())
      out.push_back({value.column, CompareOp::kLe, upper.value});
  }
}

// A text that ends in "*" is a prefix when the options ask for prefix comparison.
bool IsPrefixText(const Value& value, std::uint32_t options) {
  return (options & kComparePrefix) != 0 && value.kind() == ValueKind::kString &&
         !value.string().empty() && value.string().back() == u'*';
}

}  // namespace

IndexRating CompiledExpression::RateIndex(std::span<const int> key_columns,
                                          std::uint32_t string_options) const {
  std::vector<Restriction> restrictions;
  CollectRestrictions(nodes_, static_cast<std::uint32_t>(nodes_.size() - 1), restrictions);
  IndexRating rating;
  for (const int column : key_columns) {
    bool equal = false;
    for (const Restriction& r : restrictions) {
      if (r.column == column && r.op == CompareOp::kEq && !IsPrefixText(r.value, string_options)) {
        rating.equal_values.push_back(r.value);
        rating.score += 2;
        equal = true;
        break;
      }
    }
    if (equal) continue;
    for (const Restriction& r : restrictions) {
      if (r.column != column) continue;
      if (r.op == CompareOp::kEq) {
        std::u16string prefix = r.value.string();
        prefix.pop_back();
        rating.lower = Value::String(std::move(prefix));
        rating.prefix = true;
        rating.upper.reset();
        rating.has_range = true;
        break;
      }
      if (r.op == CompareOp::kGe || r.op == CompareOp::kGt) {
        if (!rating.lower) {
          rating.lower = r.value;
          rating.lower_inclusive = r.op == CompareOp::kGe;
        }
      } else if (!rating.upper) {
        rating.upper = r.value;
        rating.upper_inclusive = r.op == CompareOp::kLe;
      }
      rating.has_range = true;
    }
    if (rating.has_range) rating.score += 1;
    break;
  }
  return rating;
}

Truth TestCondition(std::u16string_view text, const ConditionScope& scope,
                    const ConditionRecord& record, const EvaluationContext& context) {
  return CompiledExpression::Compile(text, scope)->Test(record, context);
}

}  // namespace db::engine
