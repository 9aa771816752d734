// The enclosure script interpreter: values, errors, skipped branches, arrays, i2c, sum and sleep.
#include "bayctl/script/interpreter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bayctl/tests/fake_bus.h"

namespace bayctl {
namespace {

// Runs short scripts through RunScript against a fake bus and checks what each run returns: its
// error code and the value written through the out pointer. The fixture holds one script context,
// and Eval runs every script in it, so variables build up over a test until the test puts a new
// context in ctx. Var and Items read state back by running further scripts rather than by looking
// inside the context. The bus records I2C requests and sleeps and carries a clock, which shows
// what a script did to the outside, including from a branch that was not taken.
struct Outcome {
  int err;
  int32_t value;
};

class Interp : public ::testing::Test {
 protected:
  Interp() : ctx(CreateScriptContext(bus.Host())) {}

  // Outcome starts zeroed, so value reads 0 if a run leaves the out value alone.
  Outcome Eval(const std::string& script) {
    Outcome r{};
    r.err = RunScript(*ctx, script.c_str(), &r.value);
    return r;
  }
  // The value of a variable as a script reads it (naming it creates it, as in any script).
  int32_t Var(const std::string& name) { return Eval(name).value; }
  // A bare array name evaluates to the array's length, which bounds the loop; each item is then
  // fetched by a script of its own, such as "@r[0]".
  std::vector<int32_t> Items(const std::string& array) {
    std::vector<int32_t> items;
    const int32_t n = Var(array);
    for (int32_t i = 0; i < n; ++i) items.push_back(Eval(array + "[" + std::to_string(i) + "]").value);
    return items;
  }

  // Must stay declared before ctx: members are built in this order, and the constructor takes the
  // host from the bus. Destruction runs the other way, so the context goes first.
  test::FakeBus bus;
  std::unique_ptr<ScriptContext> ctx;
};

struct Case {
  const char* script;
  int err;
  int32_t value;
};

// Each script runs in a fresh context.
TEST_F(Interp, ValuesAndErrorsOfSingleScripts) {
  // Precedence and conversion worked through: "6 & 3 | 8 ^ 1" is 2 | 9 = 11; "0 - 1 >> 1"
  // subtracts first, and -1 shifted keeps its sign; a shift by 33 acts as a shift by 1.
  // 99999999999 gives -1 because oversized literals stop at 0xFFFFFFFF; wrapping would give
  // 1215752191. Slices include both ends, so @a[1:2] of {1, 2, 3} sums to 5. Assigning a number to
  // an array sets its length, 0 to 256, and writing @a[2] makes the length 3, hence 5 + 3 = 8.
  const Case cases[] = {
      {"x = 5, x * 2", 0, 10},
      {"1 ? 2 : 3 ? 4 : 5", 0, 2},
      {"0 ? 2 : 0 ? 4 : 5", 0, 5},
      {"1 ? 2 ? 3 : 4 : 5", 10, kFailedValue},
      {"1 ? 0 : 1/0", 0, 0},
      {"0 ? 1/0 : 2", 0, 2},
      {"-1", 1, kFailedValue},
      {"0 - 1 >> 1", 0, -1},
      {"1 << 33", 0, 2},
      {"1 << 32", 0, 1},
      {"0x80000000 >> 31", 0, -1},
      {"0xFFFFFFFF", 0, -1},
      {"0x1FFFFFFFF", 0, -1},
      {"0XFF", 18, kFailedValue},
      {"010", 0, 10},
      {"10ul", 0, 10},
      {"10U", 0, 10},
      {"99999999999", 0, -1},
      {"@a = {1, 2, 3}, sum(@a)", 0, 6},
      {"@a = {1, 2, 3}, sum(@a[1:2])", 0, 5},
      {"@a = {1, 2, 3}, @a[7]", 0, 0},
      {"@a = {1, 2, 3}, @a[0 - 1]", 0, 0},
      {"@a = {1, 2, 3}, @a", 0, 3},
      {"@a = 4", 0, 4},
      {"@a = 4, @a += 2, @a", 0, 6},
      {"@a = 0 - 1", 16, kFailedValue},
      {"@a = 257", 16, kFailedValue},
      {"@a = 256", 0, 256},
      {"@a = 200, @a += 57", 16, kFailedValue},
      {"@a[255] = 7, @a", 0, 256},
      {"@a[256] = 7", 16, kFailedValue},
      {"@a[0 - 1] = 7", 16, kFailedValue},
      {"@a[3] = 9, @a[1] + @a[3]", 0, 9},
      {"@a = {}", 1, kFailedValue},
      {"@a = {1, 2", 7, kFailedValue},
      {"@a[1", 9, kFailedValue},
      {"@b = {4, 5, 6}, @a = @b[1:2], sum(@a)", 0, 11},
      {"@b = {4, 5, 6}, @a = @b, @a += @b[0:0], sum(@a)", 0, 19},
      {"@a = {1, 2}, @a += @a, sum(@a)", 0, 6},
      {"@a = @a", kErrUnassigned, kFailedValue},
      {"@b = {1}, @a = @b[0 1]", 10, kFailedValue},
      {"@b = {1}, @a = @b[0:0", 9, kFailedValue},
      {"sum(@e)", kErrUnassigned, kFailedValue},
      {"@a = {1, 2}, sum(@a[1:0])", 16, kFailedValue},
      {"@a = {1, 2}, sum(@a[0:2])", 16, kFailedValue},
      {"sum @a", 4, kFailedValue},
      {"sum(x)", 14, kFailedValue},
      {"@a = {1}, sum(@a[0 0])", 10, kFailedValue},
      {"@a = {1}, sum(@a[0:0)", 9, kFailedValue},
      {"@a = {1}, sum(@a", 5, kFailedValue},
      {"@r = i2c @q", 4, kFailedValue},
      {"@r = i2c(q)", 12, kFailedValue},
      {"@q = {1}, @r = i2c(@q", 5, kFailedValue},
      {"@r = i2c(@q)", kErrUnassigned, kFailedValue},
      {"@q = 0, @r = i2c(@q)", 15, kFailedValue},
      {"@a = {1}, @a = i2c(@a)", 15, kFailedValue},
      {"sleep 5", 4, kFailedValue},
      {"sleep(5", 5, kFailedValue},
      {"(1 + 2", 5, kFailedValue},
      {"1 % 2", 18, kFailedValue},
      {"% 2", 1, kFailedValue},
      {"x = 1 y = 2", 18, kFailedValue},
      {"/* note */ 3 // rest", 0, 3},
      {"3 /* open", 18, kFailedValue},
      {"", 1, kFailedValue},
      {"1;", 1, kFailedValue},
      {"1; 2, 3", 0, 3},
      {"x = 7 / 0", 17, kFailedValue},
      {"x = 1, x /= 0", 17, kFailedValue},
      {"0x80000000 / (0 - 1)", 0, INT32_MIN},
      {"0x7FFFFFFF + 1", 0, INT32_MIN},
      {"0 - 7 / 2", 0, -3},
      {"(0 - 7) / 2", 0, -3},
      {"0x10000 * 0x10000", 0, 0},
      {"!0 + !5 + ~0", 0, 0},
      {"!!7", 0, 1},
      {"3 && 4 || 0", 0, 1},
      {"6 & 3 | 8 ^ 1", 0, 11},
      {"0 - 1 < 1", 0, 1},
      {"2 <= 2 == 1 != 0", 0, 1},
      {"3 > 2 > 1", 0, 0},
      {"a = b = 3, a + b", 0, 6},
      {"x = 10, x += 5, x -= 3, x *= 2, x /= 4", 0, 6},
      {"$i = 4, $i", 0, 4},
      {"i2c", 1, kFailedValue},
      {"#", 1, kFailedValue},
      {"a_very_long_identifier_of_32chrs = 1", 1, kFailedValue},
      {"a_very_long_identifier_of_31chr = 1", 0, 1},
      // A name read, appended to or updated before anything assigned it is an error, not 0.
      {"y + 1", kErrUnassigned, kFailedValue},
      {"x += 1", kErrUnassigned, kFailedValue},
      {"@a += {1}", kErrUnassigned, kFailedValue},
      {"@a[0]", kErrUnassigned, kFailedValue},
      {"@b = {1}, @b += @c", kErrUnassigned, kFailedValue},
      {"@a[2] = 5, @a[2] + @a", 0, 8},
      {"0 ? y : 2", 0, 2},
  };
  for (const Case& c : cases) {
    // Rows reuse names such as @a; in a shared context "@a[0]" would find an earlier row's items
    // instead of failing as unassigned.
    ctx = CreateScriptContext(bus.Host());
    // A start value that no row expects, so a failing script that did not write kFailedValue would
    // show up.
    int32_t value = 12345;
    const int err = RunScript(*ctx, c.script, &value);
    EXPECT_EQ(err, c.err) << c.script;
    EXPECT_EQ(value, c.value) << c.script;
  }
}

TEST_F(Interp, VariablesKeepTheirValuesAcrossScripts) {
  EXPECT_EQ(Eval("x = 5, x * 2").value, 10);
  EXPECT_EQ(Var("x"), 5);
  // Scripts run while they are being parsed: x is assigned before the parser reaches the stray y
  // and reports 18.
  EXPECT_EQ(Eval("x = 1 y = 2").err, 18);
  EXPECT_EQ(Var("x"), 1);  // effects before the error stay
  // The run ended at y, before its assignment, so y still counts as unassigned.
  EXPECT_EQ(Eval("y").err, kErrUnassigned);
}

// && and || evaluate their right side even when the left side settles the result, whereas ?:
// suppresses the effects of the branch not taken.
TEST_F(Interp, BothSidesOfLogicalOperatorsRunAndSkippedBranchesChangeNothing) {
  EXPECT_EQ(Eval("0 && (y = 7)").value, 0);
  EXPECT_EQ(Var("y"), 7);
  EXPECT_EQ(Eval("1 || (z = 8)").value, 1);
  EXPECT_EQ(Var("z"), 8);
  EXPECT_EQ(Eval("1 ? 0 : (y = 9)").value, 0);
  EXPECT_EQ(Var("y"), 7);
  // w has no value yet, so "w += 1" would fail with kErrUnassigned if this branch really ran.
  EXPECT_EQ(Eval("0 ? (@a = {1, 2}, @a[4] = 1, w += 1) : 3").value, 3);
  EXPECT_EQ(Eval("@a").err, kErrUnassigned);  // a skipped branch assigns nothing
  EXPECT_EQ(Eval("w").err, kErrUnassigned);
  // No transaction, no range or empty-request error, but syntax errors still count.
  bus.requests.clear();
  EXPECT_EQ(Eval("0 ? (@r = i2c(@empty), sum(@empty), @r[300] = 1) : 4").value, 4);
  EXPECT_TRUE(bus.requests.empty());
  // A skipped branch is still parsed in full: the missing operand gives 1 and the unclosed list 7,
  // as they would in a branch that runs.
  EXPECT_EQ(Eval("0 ? (1 + ) : 4").err, 1);
  EXPECT_EQ(Eval("1 ? 4 : (@a = {1, 2").err, 7);
}

TEST_F(Interp, NamesInSkippedBranchesTakeSlotsAndTheTableHoldsThirtyTwo) {
  EXPECT_EQ(Eval("1 ? 1 : skipped_name").err, 0);
  // skipped_name already holds one slot, so v1 up to kMaxVariables - 1 fill the table exactly.
  for (int i = 1; i < kMaxVariables; ++i) ASSERT_EQ(Eval("v" + std::to_string(i) + " = 1").err, 0) << i;
  // Names that already have a slot still work when the table is full.
  EXPECT_EQ(Eval("v1 ? 1 : skipped_name").err, 0);
  // The slot is sought before the value, so a plain read of a new name reports the full table and
  // not an unassigned name. Arrays draw on the same slots as scalars.
  EXPECT_EQ(Eval("one_too_many").err, kErrTableFull);
  EXPECT_EQ(Eval("@also_too_many = 1").err, kErrTableFull);
  // A binding that finds no slot leaves the out value as it was.
  const ScriptBinding b{"$new", 1};
  int32_t out = 77;
  // The binding fails before the script "1" runs, so neither its result nor kFailedValue reaches
  // out.
  EXPECT_EQ(RunScript(*ctx, "1", &out, &b, 1), kErrTableFull);
  EXPECT_EQ(out, 77);
}

TEST_F(Interp, BindingsSetScalarsAndArrays) {
  const int32_t items[] = {3, 4, 5};
  // $v + sum(@in) is 9 + (3 + 4 + 5) = 21. A count of 1000 without items leaves @big with length
  // 0. Bound names stay in the context after the run, which is why Var can read @big.
  const ScriptBinding b[] = {{"$v", 9}, {"@in", 3, items}, {"@big", 1000, nullptr}};
  int32_t out = 0;
  ASSERT_EQ(RunScript(*ctx, "$v + sum(@in)", &out, b, 3), 0);
  EXPECT_EQ(out, 21);
  EXPECT_EQ(Var("@big"), 0);
}

TEST_F(Interp, ListsStopAt255ItemsAlsoInSkippedBranches) {
  std::string list = "{";
  for (int i = 0; i < 255; ++i) list += (i ? ",1" : "1");
  EXPECT_EQ(Eval("@a = " + list + "}").value, 255);
  // For list literals the limit of 255 counts the items already held, so one more fails although
  // an array can reach 256 by other means, such as "@a[255] = 7".
  EXPECT_EQ(Eval("@a += {1}").err, kErrRange);
  EXPECT_EQ(Var("@a"), 255);
  // 256 items in a branch that is not taken: the count is checked while parsing, even though
  // nothing is stored.
  EXPECT_EQ(Eval("0 ? (@b = " + list + ",1}) : 0").err, kErrRange);
}

TEST_F(Interp, I2cSendsLowBytesInOrderAndAppendsTheReply) {
  bus.reply = {0xAA, 0xBB};
  // Each item is cut to its low byte, so 0x100 is sent as 0x00. The assignment's value is the
  // array's new length: 2 here, then 4 after the append below.
  EXPECT_EQ(Eval("@q = {0, 0x40, 0x6D, 0, 0x100}, @r = i2c(@q)").value, 2);
  ASSERT_EQ(bus.requests.size(), 1u);
  EXPECT_EQ(bus.requests[0], (std::vector<uint8_t>{0x00, 0x40, 0x6D, 0x00, 0x00}));
  EXPECT_EQ(Eval("@r += i2c(@q)").value, 4);
  EXPECT_EQ(Items("@r"), (std::vector<int32_t>{0xAA, 0xBB, 0xAA, 0xBB}));

  bus.result = 0x55;  // a failing transaction ends the script with its result, nothing appended
  EXPECT_EQ(Eval("@r += i2c(@q), z = 1").err, 0x55);
  EXPECT_EQ(Var("@r"), 4);
  // The script ended at the failed transaction, so z = 1 did not run.
  EXPECT_EQ(Eval("z").err, kErrUnassigned);
}

TEST_F(Interp, I2cReplyNeverPassesTheBufferOrTheArray) {
  bus.reply.assign(300, 7);  // the bus offers more than the buffer holds
  bus.claimed_count = 100000;
  EXPECT_EQ(Eval("@q = {1}, @r = i2c(@q)").value, 256);
  // The sum of 256 * 7 shows that every item came from the reply and none from beyond it.
  EXPECT_EQ(Eval("sum(@r)").value, 256 * 7);
  // The array is full, so the append fails as a whole and the length stays 256.
  EXPECT_EQ(Eval("@r += i2c(@q)").err, kErrRange);
  EXPECT_EQ(Var("@r"), 256);
}

TEST_F(Interp, SleepIsClampedAndWaitsAlsoInSkippedBranches) {
  EXPECT_EQ(Eval("sleep(25)").value, 25);
  EXPECT_EQ(Eval("sleep(0 - 5)").value, -5);
  EXPECT_EQ(Eval("sleep(3600000)").value, 3600000);
  EXPECT_EQ(Eval("1 ? 0 : sleep(7)").value, 0);
  // The host is asked for a wait clamped to 0..10000 ms, while sleep() returns its argument
  // unclamped: -5 waits 0 and 3600000 waits 10000. The 7 comes from the branch not taken.
  EXPECT_EQ(bus.sleeps, (std::vector<int>{25, 0, 10000, 7}));
}

// A run with a deadline: sleeps that fit the time left wait, the first that does not fails at once
// without waiting, a slow transaction fails the run after it, and a run begun past the deadline
// does nothing. Each case starts a fresh clock with 5000 ms left.
TEST_F(Interp, TimeBudgetFailsTheRunWhereItWouldBeExceeded) {
  // Time may be used up exactly: 4000 + 1000 passes, while 4000 + 1001 fails at offset 13, where
  // the second sleep begins. Starting with 0 ms left fails, though, even for a script that takes
  // no time.
  const struct {
    const char* script;
    int64_t i2c_ms;
    int64_t left;
    int err;
    std::vector<int> sleeps;
    int offset;  // of the failure
  } cases[] = {
      {"sleep(4000)", 0, 5000, 0, {4000}, 0},
      {"sleep(4000), sleep(1000)", 0, 5000, 0, {4000, 1000}, 0},
      {"sleep(4000), sleep(1001)", 0, 5000, kErrOverBudget, {4000}, 13},
      {"sleep(10000)", 0, 5000, kErrOverBudget, {}, 0},
      {"sleep(3600000)", 0, 5000, kErrOverBudget, {}, 0},
      {"sleep(0 - 5), 7", 0, 5000, 0, {0}, 0},
      {"0 ? sleep(6000) : 1", 0, 5000, kErrOverBudget, {}, 4},
      {"@q = {1}, @r = i2c(@q), sleep(1)", 4000, 5000, 0, {1}, 0},
      {"@q = {1}, @r = i2c(@q), 1", 5001, 5000, kErrOverBudget, {}, 15},
      {"1", 0, 0, kErrOverBudget, {}, 0},
      {"1", 0, -1, kErrOverBudget, {}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    bus.sleeps.clear();
    bus.i2c_ms = c.i2c_ms;
    ctx = CreateScriptContext(bus.Host());
    // The deadline is a point on the bus clock, which earlier cases have moved, so it is set from
    // the current time for each case.
    ctx->deadline = bus.clock_ms + c.left;
    // This text is quoted in parentheses in the failure message checked below.
    ctx->budget = "5 s per read";
    const Outcome r = Eval(c.script);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(bus.sleeps, c.sleeps);
    if (c.err == 0) continue;
    EXPECT_EQ(r.value, kFailedValue);
    EXPECT_EQ(ctx->failure.offset, c.offset);
    EXPECT_EQ(DescribeFailure(*ctx, r.err), "over its time budget (5 s per read)");
  }
}

// Once the host's waits are called off, every sleep fails (also a sleep of 0), while scripts
// without sleeps still run; a sleep the stop cuts short fails too.
TEST_F(Interp, StoppedWaitsFailEverySleep) {
  bus.stopped = true;
  const Case cases[] = {
      {"sleep(1)", kErrStopped, kFailedValue},
      {"sleep(0)", kErrStopped, kFailedValue},
      {"x = 2, x + 1", 0, 3},
      {"@q = {1}, @r = i2c(@q), @r[0]", 0, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    const Outcome r = Eval(c.script);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.value, c.value);
  }
  EXPECT_TRUE(bus.sleeps.empty());
  bus.stopped = false;
  ScriptHost host = bus.Host();
  // The replaced sleep returns normally, so the failure has to come from a check made after the
  // wait as well as before it.
  host.sleep = [this](int) { bus.stopped = true; };  // the stop arrives during the wait
  ctx = CreateScriptContext(host);
  EXPECT_EQ(Eval("sleep(500), 1").err, kErrStopped);
  EXPECT_EQ(DescribeFailure(*ctx, kErrStopped), "stopped: the enclosure library is shutting down");
}

TEST_F(Interp, DeepNestingIsAnErrorNotACrash) {
  EXPECT_EQ(Eval(std::string(150, '(') + "1" + std::string(150, ')')).value, 1);
  EXPECT_EQ(Eval(std::string(5000, '(') + "1" + std::string(5000, ')')).err, kErrTooDeep);
  EXPECT_EQ(Eval(std::string(5000, '!') + "0").err, kErrTooDeep);
  std::string chain;
  // Each conditional sits in the else part of the one before, so a flat-looking chain nests 3000
  // deep and meets the same limit as brackets.
  for (int i = 0; i < 3000; ++i) chain += "0 ? 1 : ";
  EXPECT_EQ(Eval(chain + "2").err, kErrTooDeep);
}

}  // namespace
}  // namespace bayctl
