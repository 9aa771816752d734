/*
 * Parses and computes scripts in one pass by recursive descent, without building a tree: each
 * Evaluator method consumes tokens and returns the value of what it read. RunScript sets the
 * position, binds the caller's names and hands over to Evaluate; CheckScript walks the same
 * grammar with storing and bus traffic switched off. ScriptContext carries the shared state,
 * namely the variable table that outlives a run, the skip flag, the nesting depth and the
 * deadline. Errors travel up as nonzero codes, and Evaluate records where they happened.
 * DescribeFailure reads that record and the last tokens, so it must be called before the context
 * runs another script.
 */
#include "bayctl/script/interpreter.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstring>

namespace bayctl {

namespace {

constexpr uint32_t kReplyCapacity = 256;
// A list may fill an array to this many items.
constexpr int32_t kMaxListItems = 255;

// Signed overflow is undefined in C++, so script arithmetic goes through unsigned values and
// wraps: 2147483647 + 1 becomes -2147483648.
int32_t Wrap(uint32_t v) { return static_cast<int32_t>(v); }
uint32_t U(int32_t v) { return static_cast<uint32_t>(v); }

bool IsArrayName(const char* name) { return name[0] == '@'; }

// The evaluator of one script run. Every method returns 0 or an error code and leaves the current
// token on the first token it did not consume.
class Evaluator {
 public:
  explicit Evaluator(ScriptContext& c) : c_(c) {}

  void Next() {
    // The token before the current one is kept so that a name followed by '(' can be reported as
    // an unknown function.
    c_.previous = c_.token;
    ScanToken(&c_.pos, &c_.token);
  }
  Tok Kind() const { return c_.token.kind; }

  // Where a failure that is not at the current token happened (an unassigned name), or null.
  const char* FailedAt() const { return failed_at_; }

  // Comma and semicolon both separate expressions, and the last one gives the value. A separator
  // must be followed by another expression.
  int Sequence(int32_t* v) {
    int err = Conditional(v);
    while (err == 0 && (Kind() == Tok::Comma || Kind() == Tok::Semicolon)) {
      Next();
      err = Conditional(v);
    }
    return err;
  }

  int Conditional(int32_t* v) {
    // Parentheses, brackets, list items and right sides of assignments all come back through here,
    // so this limit bounds the native stack a script can use. The depth is lowered again on errors
    // too.
    if (c_.depth >= kMaxNesting) return kErrTooDeep;
    ++c_.depth;
    const int err = ConditionalBody(v);
    --c_.depth;
    return err;
  }

 private:
  // Both branches have to be parsed to find where they end, so the one not chosen runs with skip
  // set. In 1 ? 5 : 6 / 0 the condition is 1, a becomes 5, the skipped division gives 0 instead of
  // an error, and the result is 5. The part before the colon is read by LogicalOr, so a
  // conditional nested there needs parentheses; one after the colon does not.
  int ConditionalBody(int32_t* v) {
    int32_t cond = 0;
    int err = LogicalOr(&cond);
    if (err != 0 || Kind() != Tok::Question) {
      *v = cond;
      return err;
    }
    Next();
    const bool saved = c_.skip;
    int32_t a = 0;
    // An outer skip stays in force whatever this condition says, because in a skipped branch the
    // condition may rest on names nothing has assigned.
    c_.skip = saved || cond == 0;
    err = LogicalOr(&a);
    // Restored before the error test, so every way out leaves the flag as it was found.
    c_.skip = saved;
    if (err != 0) return err;
    if (Kind() != Tok::Colon) return kErrMissingColon;
    Next();
    int32_t b = 0;
    c_.skip = saved || cond != 0;
    err = Conditional(&b);
    c_.skip = saved;
    if (err != 0) return err;
    *v = cond != 0 ? a : b;
    return 0;
  }

  // One left-associative level: operands from `next`, operators that `apply` knows.
  template <typename Operand, typename Apply>
  int Level(int32_t* v, Operand next, Apply apply) {
    // Folds from the left: 10 - 4 - 3 first stores 6 in *v and then 3. The probe asks whether the
    // token belongs to this level before it is consumed; otherwise it is left for a level that
    // binds less tightly.
    int err = (this->*next)(v);
    while (err == 0) {
      const Tok op = Kind();
      int32_t dummy = 0;
      if (apply(op, *v, 0, &dummy, true) != 0) break;  // not an operator of this level
      Next();
      int32_t rhs = 0;
      err = (this->*next)(&rhs);
      if (err != 0) break;
      err = apply(op, *v, rhs, v, false);
    }
    return err;
  }

  // apply(op, lhs, rhs, out, probe): in probe mode 0 when op belongs to the level, else -1.
  int LogicalOr(int32_t* v) {
    // Both sides are evaluated before the operator is applied, so an assignment or i2c() on the
    // right runs even when the left side has already decided the result. LogicalAnd works the same
    // way.
    return Level(v, &Evaluator::LogicalAnd, [](Tok op, int32_t l, int32_t r, int32_t* o, bool probe) {
      if (op != Tok::OrOr) return -1;
      if (!probe) *o = (l != 0 || r != 0) ? 1 : 0;
      return 0;
    });
  }
  int LogicalAnd(int32_t* v) {
    return Level(v, &Evaluator::BitOr, [](Tok op, int32_t l, int32_t r, int32_t* o, bool probe) {
      if (op != Tok::AndAnd) return -1;
      if (!probe) *o = (l != 0 && r != 0) ? 1 : 0;
      return 0;
    });
  }
  int BitOr(int32_t* v) {
    return Level(v, &Evaluator::BitXor, [](Tok op, int32_t l, int32_t r, int32_t* o, bool probe) {
      if (op != Tok::Or) return -1;
      if (!probe) *o = l | r;
      return 0;
    });
  }
  int BitXor(int32_t* v) {
    return Level(v, &Evaluator::BitAnd, [](Tok op, int32_t l, int32_t r, int32_t* o, bool probe) {
      if (op != Tok::Xor) return -1;
      if (!probe) *o = l ^ r;
      return 0;
    });
  }
  int BitAnd(int32_t* v) {
    return Level(v, &Evaluator::Equality, [](Tok op, int32_t l, int32_t r, int32_t* o, bool probe) {
      if (op != Tok::And) return -1;
      if (!probe) *o = l & r;
      return 0;
    });
  }
  int Equality(int32_t* v) {
    return Level(v, &Evaluator::Relational, [](Tok op, int32_t l, int32_t r, int32_t* o, bool probe) {
      if (op != Tok::EqEq && op != Tok::NotEq) return -1;
      // Comparing two truth values serves both operators: for 3 != 4, l == r is false and op ==
      // EqEq is false, so they agree and the result is 1.
      if (!probe) *o = ((l == r) == (op == Tok::EqEq)) ? 1 : 0;
      return 0;
    });
  }
  int Relational(int32_t* v) {
    return Level(v, &Evaluator::Shift, [](Tok op, int32_t l, int32_t r, int32_t* o, bool probe) {
      bool result = false;
      switch (op) {
        case Tok::Less: result = l < r; break;
        case Tok::LessEq: result = l <= r; break;
        case Tok::Greater: result = l > r; break;
        case Tok::GreaterEq: result = l >= r; break;
        default: return -1;
      }
      if (!probe) *o = result ? 1 : 0;
      return 0;
    });
  }
  int Shift(int32_t* v) {
    return Level(v, &Evaluator::Additive, [](Tok op, int32_t l, int32_t r, int32_t* o, bool probe) {
      if (op != Tok::Shl && op != Tok::Shr) return -1;
      if (probe) return 0;
      // Only the low five bits count, since C++ leaves shifts of 32 or more undefined: 1 << 33
      // gives 2.
      const unsigned count = U(r) & 31u;
      // >> copies the sign bit in (arithmetic shift, defined for negative values since C++20).
      *o = op == Tok::Shl ? Wrap(U(l) << count) : (l >> count);
      return 0;
    });
  }
  int Additive(int32_t* v) {
    return Level(v, &Evaluator::Multiplicative, [](Tok op, int32_t l, int32_t r, int32_t* o, bool probe) {
      if (op != Tok::Plus && op != Tok::Minus) return -1;
      if (!probe) *o = op == Tok::Plus ? Wrap(U(l) + U(r)) : Wrap(U(l) - U(r));
      return 0;
    });
  }
  int Multiplicative(int32_t* v) {
    // Divide is static and cannot see the context, so the flag is handed to it. The copy stays
    // right for the whole level because conditionals inside the operands restore the flag.
    const bool skip = c_.skip;
    return Level(v, &Evaluator::Unary, [skip](Tok op, int32_t l, int32_t r, int32_t* o, bool probe) {
      if (op != Tok::Star && op != Tok::Slash) return -1;
      if (probe) return 0;
      if (op == Tok::Star) {
        *o = Wrap(U(l) * U(r));
        return 0;
      }
      return Divide(l, r, o, skip);
    });
  }

 public:
  // l / r truncated towards zero; the most negative number divided by -1 stays itself. A divisor
  // of 0 is error 17, or the value 0 in a skipped branch.
  static int Divide(int32_t l, int32_t r, int32_t* o, bool skip) {
    // In a skipped branch a name that nothing assigned reads as 0, so a zero divisor there says
    // nothing about the script.
    if (r == 0) {
      if (skip) {
        *o = 0;
        return 0;
      }
      return kErrDivideByZero;
    }
    *o = (l == INT32_MIN && r == -1) ? INT32_MIN : l / r;
    return 0;
  }

 private:
  int Unary(int32_t* v) {
    if (Kind() != Tok::Not && Kind() != Tok::Tilde) return Primary(v);
    // A chain such as !!!!x recurses here without passing through Conditional, so it needs its own
    // depth count.
    if (c_.depth >= kMaxNesting) return kErrTooDeep;
    const Tok op = Kind();
    Next();
    ++c_.depth;
    int32_t operand = 0;
    const int err = Unary(&operand);
    --c_.depth;
    if (err != 0) return err;
    *v = op == Tok::Not ? (operand == 0 ? 1 : 0) : ~operand;
    return 0;
  }

  // Takes the current token's name into the table (error 13 when full) and moves on; `at` is where
  // the name stood.
  int TakeVariable(ScriptVariable** var, const char** at = nullptr) {
    // The position has to be taken before Next replaces the token.
    if (at != nullptr) *at = c_.token.at;
    *var = FindOrAddVariable(c_, c_.token.text);
    if (*var == nullptr) return kErrTableFull;
    Next();
    return 0;
  }

  // Error 20 when `var` is read outside a skipped branch before anything assigned it.
  int RequireAssigned(const ScriptVariable& var, const char* at) {
    // Skipped code may name variables that are never assigned, which also lets CheckScript accept
    // a script that relies on another script's variables.
    if (c_.skip || var.assigned) return 0;
    // The current token already lies beyond the name, so the place and the name are saved for the
    // message.
    failed_at_ = at;
    std::memcpy(c_.failure.name, var.name, sizeof c_.failure.name);
    return kErrUnassigned;
  }

  int Expect(Tok kind, int err) {
    // The token is not consumed, so the failure points at the text standing where the expected one
    // should be.
    if (Kind() != kind) return err;
    Next();
    return 0;
  }

  int Primary(int32_t* v) {
    switch (Kind()) {
      case Tok::Number:
        *v = c_.token.number;
        Next();
        return 0;
      case Tok::LParen: {
        Next();
        // Parentheses hold a whole sequence: ($x = 1, $x + 2) gives 3.
        const int err = Sequence(v);
        if (err != 0) return err;
        return Expect(Tok::RParen, kErrMissingRParen);
      }
      case Tok::Scalar: return ScalarForm(v);
      case Tok::Array: return ArrayForm(v);
      case Tok::Sum: return SumForm(v);
      case Tok::Sleep: return SleepForm(v);
      default: return kErrNoPrimary;
    }
  }

  // An assignment is an operand whose right side extends as far as a conditional can: 2 * $a = 3 +
  // 1 stores 4 in $a and gives 8. Chains work from the right, so $a = $b = 3 sets both.
  int ScalarForm(int32_t* v) {
    ScriptVariable* var = nullptr;
    const char* at = nullptr;
    int err = TakeVariable(&var, &at);
    if (err != 0) return err;
    const Tok op = Kind();
    if (op != Tok::Assign && op != Tok::PlusAssign && op != Tok::MinusAssign && op != Tok::StarAssign &&
        op != Tok::SlashAssign) {
      if ((err = RequireAssigned(*var, at)) != 0) return err;
      *v = var->value;
      return 0;
    }
    // Plain = may be the first use of a name, while the compound forms need an earlier value. The
    // test comes before the right side runs, so an assignment in there does not help.
    if (op != Tok::Assign && (err = RequireAssigned(*var, at)) != 0) return err;
    Next();
    int32_t rhs = 0;
    err = Conditional(&rhs);
    if (err != 0) return err;
    int32_t result = rhs;
    switch (op) {
      // The old value is read after the right side has run: with $a at 1, $a += ($a = 5) computes
      // 5 + 5 = 10.
      case Tok::PlusAssign: result = Wrap(U(var->value) + U(rhs)); break;
      case Tok::MinusAssign: result = Wrap(U(var->value) - U(rhs)); break;
      case Tok::StarAssign: result = Wrap(U(var->value) * U(rhs)); break;
      case Tok::SlashAssign:
        err = Divide(var->value, rhs, &result, c_.skip);
        if (err != 0) return err;
        break;
      default: break;
    }
    // A skipped assignment still yields its result for the expression around it, but the variable
    // keeps its value.
    if (!c_.skip) {
      var->value = result;
      var->assigned = true;
    }
    *v = result;
    return 0;
  }

  // Reads "[ lo : hi ]" when present, else the whole array; checks the range against the count.
  int Range(const ScriptVariable& array, int32_t* lo, int32_t* hi) {
    *lo = 0;
    *hi = array.value - 1;
    // Both bounds are inclusive: [1:3] takes items 1, 2 and 3. Either bound may be any conditional
    // expression, but both must be given.
    if (Kind() == Tok::LBracket) {
      Next();
      int err = Conditional(lo);
      if (err != 0) return err;
      if ((err = Expect(Tok::Colon, kErrMissingColon)) != 0) return err;
      if ((err = Conditional(hi)) != 0) return err;
      if ((err = Expect(Tok::RBracket, kErrMissingRBracket)) != 0) return err;
    }
    // Read after the bounds, because evaluating them can change the array.
    const int32_t count = array.value;
    // An empty array has no valid range, since hi starts at -1, so even the form without brackets
    // fails. In a skipped branch the bounds come back unchecked, and callers must not use them on
    // the items.
    if (*lo < 0 || *lo >= count || *hi < 0 || *hi >= count || *lo > *hi) return c_.skip ? 0 : kErrRange;
    return 0;
  }

  int SumForm(int32_t* v) {
    Next();
    int err = Expect(Tok::LParen, kErrMissingLParen);
    if (err != 0) return err;
    if (Kind() != Tok::Array) return kErrSumNotArray;
    ScriptVariable* array = nullptr;
    const char* at = nullptr;
    if ((err = TakeVariable(&array, &at)) != 0) return err;
    if ((err = RequireAssigned(*array, at)) != 0) return err;
    int32_t lo = 0, hi = 0;
    if ((err = Range(*array, &lo, &hi)) != 0) return err;
    if ((err = Expect(Tok::RParen, kErrMissingRParen)) != 0) return err;
    // Unsigned, so that a large sum wraps instead of overflowing.
    uint32_t total = 0;
    // Needed for skipped branches, where Range lets bounds outside the array through.
    if (lo >= 0 && hi < array->value && lo <= hi) {
      for (int32_t i = lo; i <= hi; ++i) total += U(array->items[i]);
    }
    *v = Wrap(total);
    return 0;
  }

  // A host without a stop test counts as never stopped.
  bool Stopped() const { return c_.host.stopped && c_.host.stopped(); }

  // For failures found after the closing parenthesis was consumed: the caller passes the start of
  // the call, so the message shows the call and not the text behind it.
  int FailAt(const char* at, int err) {
    failed_at_ = at;
    return err;
  }

  int SleepForm(int32_t* v) {
    const char* call = c_.token.at;
    Next();
    int err = Expect(Tok::LParen, kErrMissingLParen);
    if (err != 0) return err;
    if ((err = Sequence(v)) != 0) return err;
    if ((err = Expect(Tok::RParen, kErrMissingRParen)) != 0) return err;
    // Waits also in a skipped branch, but never while only checking.
    if (c_.checking) return 0;
    // A negative time waits 0 ms and a long one is cut to the limit, while the value of the
    // expression stays the number the script wrote.
    const int ms = std::clamp(*v, 0, kMaxSleepMs);
    if (Stopped()) return FailAt(call, kErrStopped);
    // A wait that cannot finish in time fails at once instead of using up the rest of the budget:
    // 50 ms with 40 ms left is refused. Once the deadline has passed, even a wait of 0 fails.
    if (c_.deadline != kNoDeadline && ms > c_.deadline - HostNowMs(c_.host)) return FailAt(call, kErrOverBudget);
    if (c_.host.sleep) c_.host.sleep(ms);
    // The host may end a sleep early when waits are stopped, so the test is repeated to keep the
    // script from going on as if the time had passed.
    if (Stopped()) return FailAt(call, kErrStopped);
    return 0;
  }

  // For an array, value holds the number of items, and a bare array name yields that count. The
  // storage has a fixed size, so changing the count never moves the items.
  int ArrayForm(int32_t* v) {
    ScriptVariable* array = nullptr;
    const char* at = nullptr;
    int err = TakeVariable(&array, &at);
    if (err != 0) return err;
    if (Kind() == Tok::LBracket) return IndexForm(*array, at, v);
    if (Kind() != Tok::Assign && Kind() != Tok::PlusAssign) {
      if ((err = RequireAssigned(*array, at)) != 0) return err;
      *v = array->value;
      return 0;
    }
    const bool append = Kind() == Tok::PlusAssign;
    if (append && (err = RequireAssigned(*array, at)) != 0) return err;
    Next();
    // The count drops to 0 before the right side is read, so the forms in AssignedForm simply
    // append for both = and +=. A right side that names the same array finds it empty after =.
    if (!append && !c_.skip) array->value = 0;
    err = AssignedForm(*array, append, v);
    // Set only once the right side has succeeded, so a failed first assignment leaves the array
    // unassigned here.
    if (err == 0 && !c_.skip) array->assigned = true;
    return err;
  }

  // The right side of "@a =" or "@a +=": a list, a copy, an I2C reply or a count of zeros.
  int AssignedForm(ScriptVariable& target, bool append, int32_t* v) {
    ScriptVariable* array = &target;
    switch (Kind()) {
      case Tok::LBrace: return ListForm(*array, append, v);
      case Tok::Array: return CopyForm(*array, v);
      case Tok::I2c: return I2cForm(*array, v);
      default: break;
    }
    int err = 0;
    int32_t n = 0;
    // A plain number is a count of zero items: @a = 4 makes four zeros, and @a += 2 then adds two
    // more.
    if ((err = Conditional(&n)) != 0) return err;
    if (!c_.skip) {
      // The count never leaves 0..256: a negative or too large count is a range error.
      if (n < 0 || n > kMaxArrayItems - array->value) return kErrRange;
      // The zeros must be written, because slots past the count can still hold items from a
      // longer, earlier content.
      std::fill(array->items.get() + array->value, array->items.get() + array->value + n, 0);
      array->value += n;
    }
    *v = n;
    return 0;
  }

  // Reading outside the count gives 0 without an error, while a store past it lengthens the array:
  // with 2 items, @a[4] = 7 clears items 2 and 3, writes item 4 and sets the count to 5. Items
  // take only plain =, with no compound form.
  int IndexForm(ScriptVariable& array, const char* at, int32_t* v) {
    Next();
    int32_t index = 0;
    int err = Sequence(&index);
    if (err != 0) return err;
    if ((err = Expect(Tok::RBracket, kErrMissingRBracket)) != 0) return err;
    if (Kind() != Tok::Assign) {
      // Only after the bracket is it known whether this is a read or a store, and a store may be
      // the first assignment of the array.
      if ((err = RequireAssigned(array, at)) != 0) return err;
      *v = (index >= 0 && index < array.value) ? array.items[index] : 0;
      return 0;
    }
    Next();
    int32_t value = 0;
    if ((err = Conditional(&value)) != 0) return err;
    if (!c_.skip) {
      if (index < 0 || index >= kMaxArrayItems) return kErrRange;
      // Items that the store skips over read as 0.
      if (index >= array.value) std::fill(array.items.get() + array.value, array.items.get() + index, 0);
      array.items[index] = value;
      if (index >= array.value) array.value = index + 1;
      array.assigned = true;
    }
    *v = value;
    return 0;
  }

  int ListForm(ScriptVariable& array, bool append, int32_t* v) {
    Next();
    // The count the list reaches, tracked also in a skipped branch for the 255-item check.
    int32_t count = (append || !c_.skip) ? array.value : 0;
    // A list needs at least one item, because an expression is parsed before the closing brace is
    // looked for.
    for (;;) {
      int32_t value = 0;
      const int err = Conditional(&value);
      if (err != 0) return err;
      // Tested before the store: with 255 items in place, one more item is an error.
      if (count >= kMaxListItems) return kErrRange;
      if (!c_.skip) array.items[count] = value;
      ++count;
      // The count grows with each item, so later items can read earlier ones: for an array
      // assigned before, @a = {1, @a[0] + 1} gives 1 and 2.
      if (!c_.skip) array.value = count;
      if (Kind() != Tok::Comma) break;
      Next();
    }
    if (Kind() != Tok::RBrace) return kErrMissingRBrace;
    Next();
    *v = count;
    return 0;
  }

  // Appends the chosen items, since = has already emptied the target. With @b holding 10, 20, 30,
  // @a = @b[1:2] copies 20 and 30 and yields the new count 2.
  int CopyForm(ScriptVariable& array, int32_t* v) {
    ScriptVariable* source = nullptr;
    const char* at = nullptr;
    int err = TakeVariable(&source, &at);
    if (err != 0) return err;
    if ((err = RequireAssigned(*source, at)) != 0) return err;
    int32_t lo = 0, hi = 0;
    if ((err = Range(*source, &lo, &hi)) != 0) return err;
    if (!c_.skip) {
      const int32_t n = hi - lo + 1;
      // Comparing with the room left avoids a sum that could go past the limit.
      if (n > kMaxArrayItems - array.value) return kErrRange;
      // memmove: the source may be the array itself.
      std::memmove(array.items.get() + array.value, source->items.get() + lo, sizeof(int32_t) * static_cast<size_t>(n));
      array.value += n;
    }
    *v = array.value;
    return 0;
  }

  // Sends the items of the named array as bytes and appends the reply to the target, one byte per
  // item. The value is the target's new count.
  int I2cForm(ScriptVariable& array, int32_t* v) {
    const char* call = c_.token.at;
    Next();
    int err = Expect(Tok::LParen, kErrMissingLParen);
    if (err != 0) return err;
    if (Kind() != Tok::Array) return kErrI2cNotArray;
    ScriptVariable* request = nullptr;
    const char* at = nullptr;
    if ((err = TakeVariable(&request, &at)) != 0) return err;
    if ((err = Expect(Tok::RParen, kErrMissingRParen)) != 0) return err;
    if ((err = RequireAssigned(*request, at)) != 0) return err;
    // A skipped call sends nothing, so checking a script never touches the bus.
    if (c_.skip) {
      *v = array.value;
      return 0;
    }
    if (request->value <= 0) return kErrI2cEmpty;
    uint8_t frame[kMaxArrayItems];
    const uint32_t length = static_cast<uint32_t>(request->value);
    // Only the low 8 bits of an item are sent: 416 goes out as 160. The frame is large enough
    // because no store lets a count pass kMaxArrayItems.
    for (uint32_t i = 0; i < length; ++i) frame[i] = static_cast<uint8_t>(request->items[i]);
    uint8_t reply[kReplyCapacity] = {};
    // Starts at the capacity, so a host that succeeds without setting the count delivers the whole
    // buffer, which was zeroed above.
    uint32_t received = kReplyCapacity;
    const int result = c_.host.i2c ? c_.host.i2c(frame, length, reply, kReplyCapacity, &received) : -1;
    // The host's result becomes the script's error code unchanged, and -1 stands for a context
    // without a bus function.
    if (result != 0) return FailAt(call, result);
    // A transaction under way is not interrupted, so its time is checked afterwards. When it ran
    // over, the script fails and the reply is not stored, although the request has been sent.
    if (c_.deadline != kNoDeadline && HostNowMs(c_.host) > c_.deadline) return FailAt(call, kErrOverBudget);
    // Never trust the count beyond the buffer.
    const uint32_t n = std::min(received, kReplyCapacity);
    if (n > static_cast<uint32_t>(kMaxArrayItems - array.value)) return kErrRange;
    for (uint32_t i = 0; i < n; ++i) array.items[array.value + static_cast<int32_t>(i)] = reply[i];
    array.value += static_cast<int32_t>(n);
    *v = array.value;
    return 0;
  }

  ScriptContext& c_;
  const char* failed_at_ = nullptr;
};

// Longest piece of script text quoted in a failure.
constexpr size_t kNearLength = 24;

// Evaluates the context's text from the start; fills the failure record when it fails.
int Evaluate(ScriptContext& context, int32_t* value) {
  Evaluator eval(context);
  eval.Next();
  // Next has just copied the token left by an earlier run into previous; clearing it keeps that
  // token out of this run's messages.
  context.previous = Token();
  int err = eval.Sequence(value);
  // Sequence stops at the first token it cannot use, so the whole text must have been consumed: "1
  // 2" fails at the 2.
  if (err == 0 && context.token.kind != Tok::End) err = kErrTrailingText;
  if (err != 0) {
    // A place saved by the evaluator is more exact than the current token, which may already be
    // past the cause.
    const char* at = eval.FailedAt() != nullptr ? eval.FailedAt() : context.token.at;
    // "name(": point at the name, which is no function of the language.
    if (err == kErrTrailingText && context.token.kind == Tok::LParen && context.previous.kind == Tok::Scalar) {
      at = context.previous.at;
    }
    if (at == nullptr) at = context.pos;
    // A byte offset into the script; Locate turns it into a line and column of the file.
    context.failure.offset = static_cast<int>(at - context.text);
    const size_t rest = std::strlen(at);
    context.failure.near.assign(at, std::min(rest, kNearLength));
    // The quoted text ends at the line break, so the message stays on one line.
    const size_t line_end = context.failure.near.find_first_of("\r\n");
    if (line_end != std::string::npos) context.failure.near.resize(line_end);
  }
  return err;
}

}  // namespace

std::string ScriptErrorText(int code) {
  switch (code) {
    case kScriptOk: return "no error";
    case kErrNoPrimary: return "expected a number, a name or '('";
    case kErrMissingLParen: return "missing '('";
    case kErrMissingRParen: return "missing ')'";
    case kErrMissingRBrace: return "missing '}'";
    case kErrMissingRBracket: return "missing ']'";
    case kErrMissingColon: return "missing ':' of a conditional or range";
    case kErrI2cNotArray: return "i2c() takes an array";
    case kErrTableFull: return "more than 32 variable names";
    case kErrSumNotArray: return "sum() takes an array";
    case kErrI2cEmpty: return "i2c() with an empty request";
    case kErrRange: return "index, range or count out of bounds";
    case kErrDivideByZero: return "division by zero";
    case kErrTrailingText: return "unexpected text after the expression";
    case kErrTooDeep: return "expressions nested too deeply";
    case kErrUnassigned: return "name read before it was assigned";
    case kErrOverBudget: return "over its time budget";
    case kErrStopped: return "stopped: the enclosure library is shutting down";
    // Codes without a case of their own reach this point from the host's i2c function through
    // I2cForm.
    default: return "I2C transaction failed with result " + std::to_string(code);
  }
}

// Adds to the plain text what the context still knows: the unassigned name, the budget in force or
// the token where parsing stopped. Codes without such detail fall through to ScriptErrorText.
std::string DescribeFailure(const ScriptContext& context, int code) {
  if (code == kErrUnassigned) return std::string("'") + context.failure.name + "' is read before it was assigned";
  if (code == kErrOverBudget && !context.budget.empty()) return ScriptErrorText(code) + " (" + context.budget + ")";
  if (code == kErrTrailingText || code == kErrNoPrimary) {
    const Token& token = context.token;
    if (token.kind == Tok::LParen && context.previous.kind == Tok::Scalar) {
      return std::string("unknown function '") + context.previous.text + "'";
    }
    // The scanner reports an overlong name as an invalid token, so its length is measured again to
    // tell it from a stray character.
    if (token.kind == Tok::Invalid && token.at != nullptr &&
        IdentifierLength(token.at) > static_cast<size_t>(kMaxNameLength)) {
      return "name longer than " + std::to_string(kMaxNameLength) + " characters";
    }
    if (token.kind == Tok::Invalid) return "unexpected character or unterminated comment";
    if (token.kind == Tok::End) return "unexpected end of the script";
  }
  return ScriptErrorText(code);
}

int64_t HostNowMs(const ScriptHost& host) {
  // The fallback is the steady clock, which setting the system time does not move. Deadlines must
  // come from the same host's clock as the one they are compared with.
  if (host.now) return host.now();
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::unique_ptr<ScriptContext> CreateScriptContext(ScriptHost host) {
  auto context = std::make_unique<ScriptContext>();
  context->host = std::move(host);
  return context;
}

// Takes the pointer by value, so the caller's moved-from pointer is null afterwards; a null
// context is accepted.
void FreeScriptContext(std::unique_ptr<ScriptContext> context) { context.reset(); }

// Returns null for an empty name, a name that is too long or a full table. Checking a script also
// enters its names, so they take up room in the table of the context used.
ScriptVariable* FindOrAddVariable(ScriptContext& context, const char* name) {
  const size_t length = std::strlen(name);
  if (length == 0 || length > static_cast<size_t>(kMaxNameLength)) return nullptr;
  for (ScriptVariable& var : context.vars) {
    // Entries are filled from the front and not removed here, so the first empty one proves that
    // the name is not in the table.
    if (var.name[0] == '\0') {
      std::memcpy(var.name, name, length + 1);
      var.value = 0;
      // Arrays get their full storage at once, so later stores need no allocation and pointers to
      // the items stay valid.
      if (IsArrayName(name)) var.items = std::make_unique<int32_t[]>(kMaxArrayItems);
      return &var;
    }
    if (std::strcmp(var.name, name) == 0) return &var;
  }
  return nullptr;
}

// The variable table is not cleared, so a script sees what earlier runs in the same context
// assigned. Bound names are overwritten before each run and keep their values afterwards. On
// failure *out becomes kFailedValue, except when a binding finds no room, where it is left
// untouched.
int RunScript(ScriptContext& context, const char* text, int32_t* out, const ScriptBinding* bindings,
              int binding_count) {
  context.text = text != nullptr ? text : "";
  context.pos = context.text;
  context.skip = false;
  context.checking = false;
  context.depth = 0;
  for (int i = 0; i < binding_count; ++i) {
    ScriptVariable* var = FindOrAddVariable(context, bindings[i].name);
    if (var == nullptr) return kErrTableFull;
    if (var->items) {
      // The count is limited to the array's storage before anything is copied; a binding without
      // items gives an empty array.
      const int32_t n = std::clamp(bindings[i].value, 0, kMaxArrayItems);
      if (bindings[i].items != nullptr) std::copy(bindings[i].items, bindings[i].items + n, var->items.get());
      var->value = bindings[i].items != nullptr ? n : 0;
    } else {
      var->value = bindings[i].value;
    }
    var->assigned = true;
  }
  int32_t value = 0;
  int err = 0;
  // The deadline is tested before the first token, so scripts still waiting when a call's budget
  // is spent fail at once, even if they contain no sleep or transaction.
  if (context.deadline != kNoDeadline && HostNowMs(context.host) >= context.deadline) {
    // Nothing of the script ran: the failure points at its start.
    err = kErrOverBudget;
    context.failure.offset = 0;
    context.failure.near.assign(context.text, std::min(std::strlen(context.text), kNearLength));
  } else {
    err = Evaluate(context, &value);
  }
  *out = err == 0 ? value : kFailedValue;
  return err;
}

int CheckScript(ScriptContext& context, const char* text) {
  context.text = text != nullptr ? text : "";
  context.pos = context.text;
  // Skipping the whole text still parses every branch but stores nothing, sends nothing and needs
  // no assigned names, so syntax and limits such as nesting or list length are what remains to
  // fail.
  context.skip = true;
  // Needed beside skip, because sleep() waits even in skipped branches and would otherwise delay
  // the check.
  context.checking = true;
  context.depth = 0;
  int32_t ignored = 0;
  const int err = Evaluate(context, &ignored);
  // Both flags are cleared again so that the context is left in its normal running state.
  context.skip = false;
  context.checking = false;
  return err;
}

}  // namespace bayctl
