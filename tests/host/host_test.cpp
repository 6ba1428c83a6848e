// SPDX-License-Identifier: GPL-2.0-only
/*
 * The host kernel behaves as the kernel does where the driver can tell,
 * and its checks catch the faults they are there for.
 */
#include "host/qn_host.hpp"

#include <gtest/gtest.h>
#include <sys/ioctl.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdarg>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

using qnhost::Cred;
using qnhost::DevFile;
using qnhost::Service;
using qnhost::UserBuffer;

namespace {

// The base of the suites below. Host state is process-wide, so it is reset before each test;
// absolute expectations such as a clock reading of 122000 us or a log of exactly eight records
// depend on that. The names declared with using, such as Format and Locks, are this same class
// under another suite name.
class Host : public ::testing::Test {
protected:
	void SetUp() override { qnhost::reset_world(); }

	// Renders the recorded violations as text. Inside the fixtures this hides
	// qnhost::violations(), so a test that needs the separate fields, such as file and line, has
	// to write the qualified name.
	static std::vector<std::string> violations()
	{
		std::vector<std::string> out;

		for (const auto &v : qnhost::violations())
			out.push_back(qnhost::to_string(v));
		return out;
	}

	/* exactly one violation, mentioning every piece */
	static void expect_one_violation(std::initializer_list<const char *> has)
	{
		auto v = violations();

		// A failed ASSERT leaves this helper, not the test that called it. The clearing at the end
		// is then skipped, so the unexpected violations stay recorded and later checks in the same
		// test see them too.
		ASSERT_EQ(v.size(), 1u) << ::testing::PrintToString(v);
		for (const char *h : has)
			EXPECT_NE(v[0].find(h), std::string::npos)
				<< v[0] << " lacks " << h;
		// Clearing here lets a test provoke one fault after another and check each by itself, and
		// lets a later violations().empty() speak for just the steps that follow.
		qnhost::clear_violations();
	}
};

// Runs the host's formatter on a variable argument list. It carries no printf attribute, so the
// compiler does not judge kernel conversions such as %pM against the C library's rules. The buffer
// holds 255 characters and the NUL.
std::string fmt(const char *f, ...)
{
	char buf[256];
	va_list ap;

	va_start(ap, f);
	qn_k_vsnprintf(buf, sizeof(buf), f, ap);
	va_end(ap);
	return buf;
}

/* ---- formatting ---- */

/* text as a death test's regular expression that matches just it */
std::string literal(std::string_view text)
{
	std::string re;

	for (char c : text) {
		// A backslash goes before each character that means something in a regular expression:
		// "%+" becomes "%\+", and the dot of host/vsprintf.cpp matches just a dot.
		if (std::strchr("^$.[]|()*+?{}\\", c))
			re += '\\';
		re += c;
	}
	return re;
}

using Format = Host;

// Six bytes make 17 characters, so a width of 20 pads with three spaces on the left. Digits come
// out in lower case whatever the source looks like (0xAA gives aa), and a null address prints as
// text instead of being read.
TEST_F(Format, MacAddressesAsTheKernelPrintsThem)
{
	const unsigned char mac[6] = {0x00, 0x1b, 0x2c, 0xAA, 0xbb, 0xf0};

	EXPECT_EQ(fmt("MAC=%pM\n", mac), "MAC=00:1b:2c:aa:bb:f0\n");
	EXPECT_EQ(fmt("%20pM|", mac), "   00:1b:2c:aa:bb:f0|");
	EXPECT_EQ(fmt("%pM", nullptr), "(null)");
}

// The sign counts towards the width and the zeros go after it: -42 in %05d is "-0042", five
// characters in all. The extreme values show that the l and ll qualifiers fetch the full 64 bits;
// a 32-bit fetch would cut them.
TEST_F(Format, NumbersInEveryWidthAndQualifierTheDriverPrints)
{
	EXPECT_EQ(fmt("%-5d|%5d|%05d", 42, 42, -42), "42   |   42|-0042");
	EXPECT_EQ(fmt("%ld %lu %lld %llx", LONG_MIN, ULONG_MAX, LLONG_MIN,
		      0xfedcba9876543210ULL),
		  "-9223372036854775808 18446744073709551615 "
		  "-9223372036854775808 fedcba9876543210");
	EXPECT_EQ(fmt("%20llu|%20u|%20d|", 123ULL, 4u, -5),
		  "                 123|                   4|"
		  "                  -5|");
	EXPECT_EQ(fmt("%i %u %x %X", -7, 7u, 0xabcu, 0xabcu), "-7 7 abc ABC");
	EXPECT_EQ(fmt("0x%08X 0x%04X 0x%x", 0x7FAu, 0x1Du, 0u),
		  "0x000007FA 0x001D 0x0");
}

// Neither a small address nor an error pointer may be dereferenced for %s; both print "(efault)",
// while a null pointer has a text of its own. Formatting such a pointer is not recorded as a
// violation.
TEST_F(Format, StringsAndBadPointers)
{
	EXPECT_EQ(fmt("%5s|%-5s|%-22s|", "ab", "ab", "RX_BYTES"),
		  "   ab|ab   |RX_BYTES              |");
	EXPECT_EQ(fmt("%s", static_cast<char *>(nullptr)), "(null)");
	EXPECT_EQ(fmt("%s", reinterpret_cast<char *>(16)), "(efault)");
	EXPECT_EQ(fmt("%s", static_cast<char *>(ERR_PTR(-EINVAL))), "(efault)");
	EXPECT_TRUE(violations().empty());
}

/*
 * Output the kernel would give differently must not pass unnoticed: a
 * conversion the host kernel does not carry stops the program, naming it.
 */
using FormatDeathTest = Host;

TEST_F(FormatDeathTest, AConversionTheHostDoesNotCarryStopsTheProgram)
{
	struct Case {
		const char *format;
		const char *named; /* the conversion as the message names it */
	};
	// The name in the message ends at the character that could not be handled. "%+d" is therefore
	// reported as "%+", while "%lls" is named in full because the ll before it is a known
	// qualifier. The last row ends straight after the percent sign.
	const Case cases[] = {
		{"a%fb", "\"%f\" in the format \"a%fb\""},
		{"%c", "\"%c\""},
		{"100%%", "\"%%\""},
		{"%+d", "\"%+\""},
		{"%#x", "\"%#\""},
		{"%.2s", "\"%.\""},
		{"%*d", "\"%*\""},
		{"%hd", "\"%h\""},
		{"%zu", "\"%z\""},
		{"%lls", "\"%lls\""},
		{"%px", "\"%px\""},
		{"%pMR", "\"%pMR\""},
		{"%n", "\"%n\""},
		{"50%", "\"%\" in the format \"50%\""},
	};

	// The threadsafe style starts the test program afresh for the dying statement instead of going
	// on in a bare fork, so threads that exist in this process cannot disturb the child.
	GTEST_FLAG_SET(death_test_style, "threadsafe");
	// The pattern wants the conversion first and the formatter's source file after it, so a death
	// from some other cause does not satisfy the test.
	for (const Case &c : cases)
		EXPECT_DEATH(fmt(c.format), literal(c.named) + ".*" +
						    literal("host/vsprintf.cpp"))
			<< c.format;
}

// The size includes the NUL: size 4 keeps "hel" of "hello 42" and still returns 8. Size 0 writes
// nothing, which is why a null buffer is allowed there, and size 1 leaves just the NUL.
TEST_F(Format, SnprintfReturnsTheLengthItWouldHaveWritten)
{
	char buf[8] = "xxxxxxx";

	EXPECT_EQ(qn_k_snprintf(buf, 4, "hello %d", 42), 8);
	EXPECT_STREQ(buf, "hel");
	EXPECT_EQ(qn_k_snprintf(nullptr, 0, "%s", "abc"), 3);
	EXPECT_EQ(qn_k_snprintf(buf, 1, "abc"), 3);
	EXPECT_STREQ(buf, "");
}

// Unlike snprintf, the result is the number of characters stored without the NUL: 3 for "hello" in
// a size of 4, and 0 for a size of 0. A caller can add it to an offset without running past the
// buffer. Size 6 is the smallest that holds all of "hello".
TEST_F(Format, ScnprintfReturnsWhatItWrote)
{
	char buf[8];

	EXPECT_EQ(qn_k_scnprintf(buf, 4, "hello"), 3);
	EXPECT_STREQ(buf, "hel");
	EXPECT_EQ(qn_k_scnprintf(buf, sizeof(buf), "%d\n", -1), 3);
	EXPECT_STREQ(buf, "-1\n");
	EXPECT_EQ(qn_k_scnprintf(buf, 0, "hello"), 0);
	EXPECT_EQ(qn_k_scnprintf(buf, 6, "hello"), 5);
}

/* ---- string conversions ---- */

struct Strtoul {
	const char *text;
	unsigned base;
	unsigned long value;
	// How far the end pointer must have moved from the start of the text; this tells "parsed as 0"
	// from "nothing parsed".
	int consumed;
};

// The conversion reports no errors, so value and end pointer together are all a caller can go by.
// "0x" in base 0 falls back to octal, takes the 0 and stops at the x, one character on. Overflow
// wraps: seventeen hex digits keep the low 64 bits, so the first f of "ffffffffffffffff1" is
// shifted out.
TEST_F(Host, SimpleStrtoulIsTheKernels)
{
	const Strtoul cases[] = {
		{"80100\n", 16, 0x80100, 5},
		{"0x1A", 16, 0x1a, 4},
		{"0X1a", 16, 0x1a, 4},
		{"0xg", 16, 0, 2}, /* the prefix goes even without a digit */
		{"1fZ", 16, 0x1f, 2},
		{" 12", 10, 0, 0}, /* no white space skipped */
		{"-5", 10, 0, 0},  /* no sign */
		{"+5", 10, 0, 0},
		{"", 16, 0, 0},
		{"012", 0, 10, 3},
		{"0x1f", 0, 0x1f, 4},
		{"0x", 0, 0, 1}, /* base 0 needs a hex digit for 16 */
		{"19", 8, 1, 1},
		{"4294967296", 10, 4294967296UL, 10},
		{"ffffffffffffffff1", 16, 0xfffffffffffffff1UL, 17},
	};

	for (const Strtoul &c : cases) {
		char *end = nullptr;
		unsigned long v = qn_k_simple_strtoul(c.text, &end, c.base);

		EXPECT_EQ(v, c.value) << '"' << c.text << "\" base " << c.base;
		EXPECT_EQ(end - c.text, c.consumed)
			<< '"' << c.text << "\" base " << c.base;
	}
	// The end pointer is optional; a caller that does not care where parsing stopped passes null.
	EXPECT_EQ(qn_k_simple_strtoul("10", nullptr, 10), 10UL);
}

struct Kstrtoint {
	const char *text;
	unsigned base;
	// The return code expected. When it is not 0, the value in the row is not looked at.
	int ret;
	int value;
};

// The whole text must be one number with at most one sign in front and one newline behind. In base
// 0 a leading 0 means octal, so "010" is 8 and "08" is malformed. A well-formed number outside int
// gives -ERANGE, not -EINVAL; that includes 18446744073709551616, which does not fit 64 bits
// either.
TEST_F(Host, KstrtointAcceptsOneNewlineAndNothingElse)
{
	const Kstrtoint cases[] = {
		{"1", 0, 0, 1},
		{"1\n", 0, 0, 1},
		{"1\n\n", 0, -EINVAL, 0},
		{"", 0, -EINVAL, 0},
		{"\n", 0, -EINVAL, 0},
		{" 1", 0, -EINVAL, 0},
		{"1 ", 0, -EINVAL, 0},
		{"1x", 0, -EINVAL, 0},
		{"0x1", 0, 0, 1},
		{"01", 0, 0, 1},
		{"010", 0, 0, 8},
		{"08", 0, -EINVAL, 0},
		{"0x", 0, -EINVAL, 0},
		{"0x", 16, -EINVAL, 0},
		{"0xff", 16, 0, 255},
		{"ff", 16, 0, 255},
		{"+5", 0, 0, 5},
		{"-5", 0, 0, -5},
		{"-0x10", 0, 0, -16},
		{"-", 0, -EINVAL, 0},
		{"--1", 0, -EINVAL, 0},
		{"-+1", 0, -EINVAL, 0},
		{"+-1", 0, -EINVAL, 0},
		{"2147483647", 0, 0, INT_MAX},
		{"2147483648", 0, -ERANGE, 0},
		{"-2147483648", 0, 0, INT_MIN},
		{"-2147483649", 0, -ERANGE, 0},
		{"18446744073709551616", 0, -ERANGE, 0},
		{"-18446744073709551615", 0, -ERANGE, 0},
		{"12", 10, 0, 12},
		{"12", 8, 0, 10},
		{"9", 8, -EINVAL, 0},
	};

	for (const Kstrtoint &c : cases) {
		// A marker that no row expects as a result, so a write to the output on a failed
		// conversion shows up.
		int v = 12345;
		int ret = qn_k_kstrtoint(c.text, c.base, &v);

		EXPECT_EQ(ret, c.ret) << '"' << c.text << "\" base " << c.base;
		/* the result is written only on success */
		EXPECT_EQ(v, ret ? 12345 : c.value) << '"' << c.text << '"';
	}
}

// Two spaces in a row yield an empty token between them, and the newline stays on the last one.
// After the last token the pointer becomes null and a further call returns null, which is what
// ends the loop. The text is cut in place, so it has to be a writable array, not a literal.
TEST_F(Host, StrsepSplitsAtEveryDelimiter)
{
	char text[] = "read  80100\n";
	char *p = text;
	std::vector<std::string> tokens;

	while (char *t = qn_k_strsep(&p, " "))
		tokens.push_back(t);
	EXPECT_EQ(tokens, (std::vector<std::string>{"read", "", "80100\n"}));
	EXPECT_EQ(p, nullptr);
	EXPECT_EQ(qn_k_strsep(&p, " "), nullptr);

	char two[] = "a,b;c";

	// The second argument is a set of characters, not a separator string: the comma ends "a" and
	// the semicolon ends "b".
	p = two;
	EXPECT_STREQ(qn_k_strsep(&p, ",;"), "a");
	EXPECT_STREQ(qn_k_strsep(&p, ",;"), "b");
	EXPECT_STREQ(qn_k_strsep(&p, ",;"), "c");
}

/* ---- kernel log and clock ---- */

TEST_F(Host, PrintkKeepsOneRecordPerCallWithItsLevel)
{
	using R = qnhost::LogRecord;

	// A record stays open until its text ends with a newline. "part" is open, so the continuation
	// joins it and keeps level 3; a continuation after a finished record, like a message without a
	// level, begins a new one at level 4.
	printk(KERN_INFO "info %d\n", 1);
	printk("no level\n");
	printk(KERN_ERR "part");
	printk(KERN_CONT " two\n");
	printk(KERN_CONT "new record\n"); /* the last one has ended */
	printk(KERN_DEBUG KERN_ERR "first level counts\n");
	printk(KERN_WARNING "no newline");
	printk(KERN_NOTICE "next\n"); /* a level starts a new record */
	pr_err("%s\n", "pr_err");
	EXPECT_EQ(qnhost::log(), (std::vector<R>{{6, "info 1\n"},
						 {4, "no level\n"},
						 {3, "part two\n"},
						 {4, "new record\n"},
						 {7, "first level counts\n"},
						 {4, "no newline"},
						 {5, "next\n"},
						 {3, "pr_err\n"}}));
}

// The record "mine" has no newline and is still open, yet text from another thread must not be
// glued to it. The thread is joined before the log is read, so the order of the two records is
// fixed.
TEST_F(Host, ContinuationOfAnotherThreadStartsANewRecord)
{
	printk(KERN_INFO "mine");
	std::thread([] { printk(KERN_CONT "theirs\n"); }).join();
	ASSERT_EQ(qnhost::log_size(), 2u);
	EXPECT_EQ(qnhost::log()[1], (qnhost::LogRecord{4, "theirs\n"}));
}

// The sum is 10 + 11 + 101 ms = 122 ms: usleep_range() counts its lower bound, 11000 us, not the
// upper one. This makes the timing that a test sees the same on every run.
TEST_F(Host, SleepsAdvanceTheVirtualClockByTheirMinimum)
{
	auto t0 = std::chrono::steady_clock::now();

	msleep(10);
	usleep_range(11000, 12000);
	msleep(101);
	EXPECT_EQ(qnhost::now_us(), 122000u);
	EXPECT_EQ(qnhost::now_ms(), 122.0);
	/* nothing waits for real: an hour's sleep passes at once, however
	 * loaded the machine that runs the suite */
	msleep(3600 * 1000);
	// This is real time, measured around a virtual hour. The generous limit of a minute tells a
	// clock that is merely advanced from one that truly sleeps.
	EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::minutes(1));
	// A minimum above the maximum is a caller's mistake and is reported as a violation.
	usleep_range(10, 5);
	expect_one_violation({"usleep_range"});
}

/* each record has the clock's time when it began; a continuation keeps it */
TEST_F(Host, LogRecordsCarryTheVirtualTimeTheyBeganAt)
{
	// Three records are expected from four calls: the first at 0, the second begun after the 10 ms
	// sleep, the third after 11 ms more. The continuation is printed at 21 ms but belongs to the
	// second record, whose time stays at 10000 us.
	printk(KERN_INFO "at zero\n");
	msleep(10);
	printk(KERN_INFO "begun at 10");
	usleep_range(11000, 12000);
	printk(KERN_CONT " ended at 21\n");
	printk(KERN_INFO "at 21\n");

	std::vector<qnhost::LogRecord> log = qnhost::log();
	std::vector<std::uint64_t> times;

	for (const qnhost::LogRecord &r : log)
		times.push_back(r.time_us);
	ASSERT_EQ(log.size(), 3u);
	EXPECT_EQ(log[1].text, "begun at 10 ended at 21\n");
	EXPECT_EQ(times, (std::vector<std::uint64_t>{0, 10000, 21000}));
}

/* ---- mutexes and lock rules ---- */

using Locks = Host;

// The counter is a plain long on purpose: if the mutex let two threads in together, increments
// could be lost and the total would fall short of 4 * 20000 = 80000.
TEST_F(Locks, MutexesExcludeAcrossThreads)
{
	static DEFINE_MUTEX(counter_lock);
	long counter = 0;
	std::vector<std::thread> threads;

	for (int t = 0; t < 4; t++)
		threads.emplace_back([&counter] {
			for (int i = 0; i < 20000; i++) {
				mutex_lock(&counter_lock);
				counter++;
				mutex_unlock(&counter_lock);
			}
		});
	for (auto &t : threads)
		t.join();
	EXPECT_EQ(counter, 80000);
	EXPECT_FALSE(mutex_is_locked(&counter_lock));
	EXPECT_TRUE(violations().empty());
}

// Ownership belongs to a thread: the mutex is locked for everybody, but mutex_held_by_me() is true
// just in the thread that took it.
TEST_F(Locks, ALockerWaitsForTheOwner)
{
	struct mutex m = {};
	std::atomic<bool> got{false};

	mutex_init(&m);
	mutex_lock(&m);
	EXPECT_TRUE(mutex_is_locked(&m));
	EXPECT_TRUE(qnhost::mutex_held_by_me(&m));

	std::thread other([&] {
		EXPECT_FALSE(qnhost::mutex_held_by_me(&m));
		mutex_lock(&m);
		got = true;
		mutex_unlock(&m);
	});

	// A real sleep, to give the other thread time to reach its mutex_lock(). On a slow machine it
	// may not get there, but then "got" is still false, so a working mutex cannot fail this check.
	std::this_thread::sleep_for(std::chrono::milliseconds(20));
	EXPECT_FALSE(got);
	mutex_unlock(&m);
	other.join();
	EXPECT_TRUE(got);
	EXPECT_TRUE(violations().empty());
}

// The first loop teaches the checker that alpha comes before beta. The second takes them the other
// way round; no deadlock has to happen for this to be reported, and the second round of the same
// inversion adds no further report. DEFINE_MUTEX gives each lock the name seen in the message.
TEST_F(Locks, AnInversionIsReportedOnceWithBothNames)
{
	static DEFINE_MUTEX(alpha);
	static DEFINE_MUTEX(beta);

	for (int round = 0; round < 2; round++) {
		mutex_lock(&alpha);
		mutex_lock(&beta);
		mutex_unlock(&beta);
		mutex_unlock(&alpha);
	}
	EXPECT_TRUE(violations().empty());
	for (int round = 0; round < 2; round++) {
		mutex_lock(&beta);
		mutex_lock(&alpha);
		mutex_unlock(&alpha);
		mutex_unlock(&beta);
	}
	expect_one_violation({"inversion", "alpha", "beta"});
}

// la before lb and lb before lc are each fine alone. Taking la under lc closes the ring, although
// la and lc were never held together before, so the checker has to follow the recorded orders
// through lb.
TEST_F(Locks, AnInversionThroughAThirdLockIsFound)
{
	static DEFINE_MUTEX(la);
	static DEFINE_MUTEX(lb);
	static DEFINE_MUTEX(lc);

	mutex_lock(&la);
	mutex_lock(&lb);
	mutex_unlock(&lb);
	mutex_unlock(&la);
	mutex_lock(&lb);
	mutex_lock(&lc);
	mutex_unlock(&lc);
	mutex_unlock(&lb);
	EXPECT_TRUE(violations().empty());
	mutex_lock(&lc);
	mutex_lock(&la);
	mutex_unlock(&la);
	mutex_unlock(&lc);
	expect_one_violation({"inversion", "la", "lc"});
}

// The table lists the locks from the outermost to the innermost. With it, taking smi_reg_mutex
// under mdio_lock is wrong the first time it happens; without it, one acquisition in this order
// would merely be learnt as the order to keep.
TEST_F(Locks, TheOrderTableFlagsTheFirstWrongAcquisition)
{
	struct mii_bus bus = {};
	static struct mutex smi_reg_mutex;

	mutex_init(&smi_reg_mutex);
	mutex_init(&bus.mdio_lock); /* class "mdio_lock" */
	qnhost::set_lock_order({"qn7360_read_mutex", "smi_reg_mutex",
				"mdio_lock"});
	mutex_lock(&bus.mdio_lock);
	mutex_lock(&smi_reg_mutex);
	mutex_unlock(&smi_reg_mutex);
	mutex_unlock(&bus.mdio_lock);
	expect_one_violation({"lock order", "smi_reg_mutex", "mdio_lock"});
}

// The rule runs one way: mdio_lock may not be taken alone, while the outer lock has no condition
// of its own. Nothing here violates an order, so this is a separate check from the order table.
TEST_F(Locks, AnInnerLockCanRequireItsOuterLock)
{
	static DEFINE_MUTEX(smi_reg_mutex);
	static DEFINE_MUTEX(mdio_lock);

	qnhost::require_outer_lock("mdio_lock", "smi_reg_mutex");
	mutex_lock(&smi_reg_mutex);
	mutex_lock(&mdio_lock);
	mutex_unlock(&mdio_lock);
	mutex_unlock(&smi_reg_mutex);
	EXPECT_TRUE(violations().empty());
	mutex_lock(&mdio_lock);
	mutex_unlock(&mdio_lock);
	expect_one_violation({"mdio_lock taken without holding smi_reg_mutex"});
}

// A real mutex would hang on the second lock. Here it is reported and skipped but still counted,
// so the first unlock pays for the skipped one and leaves the mutex held; the second unlock
// releases it.
TEST_F(Locks, MisuseIsReportedWithoutHangingTheTest)
{
	static DEFINE_MUTEX(self_lock);

	mutex_lock(&self_lock);
	mutex_lock(&self_lock);
	expect_one_violation({"recursive locking", "self_lock"});
	mutex_unlock(&self_lock); /* the one not taken */
	EXPECT_TRUE(mutex_is_locked(&self_lock));
	mutex_unlock(&self_lock);
	EXPECT_FALSE(mutex_is_locked(&self_lock));
	EXPECT_TRUE(violations().empty());

	mutex_unlock(&self_lock);
	expect_one_violation({"not locked", "self_lock"});

	// The thread ends as the owner. The unlock that follows comes from a thread that does not hold
	// the mutex, so it is refused and the mutex stays locked. This gives two violations, in the
	// order in which they happened.
	std::thread([] { mutex_lock(&self_lock); }).join();
	mutex_unlock(&self_lock);
	/* the owner thread ended holding it, and we may not release it */
	auto v = violations();
	ASSERT_EQ(v.size(), 2u);
	EXPECT_NE(v[0].find("thread exited holding self_lock"),
		  std::string::npos);
	EXPECT_NE(v[1].find("another thread holds"), std::string::npos);
	EXPECT_TRUE(mutex_is_locked(&self_lock));
	qnhost::clear_violations();

	// Initialising a mutex that is still locked would wipe out its owner, so that is reported as
	// well.
	mutex_init(&self_lock);
	expect_one_violation({"__mutex_init", "self_lock", "locked"});
}

TEST_F(Locks, AssertHeldNamesTheFileAndLine)
{
	static DEFINE_MUTEX(asserted);

	mutex_lock(&asserted);
	lockdep_assert_held(&asserted);
	mutex_unlock(&asserted);
	EXPECT_TRUE(violations().empty());

	// Holds the line number of the failing assertion, which must stay directly below; a line put
	// between the two makes the last check fail.
	int line = __LINE__ + 1;
	lockdep_assert_held(&asserted);
	auto v = qnhost::violations();

	ASSERT_EQ(v.size(), 1u);
	EXPECT_NE(v[0].what.find("asserted not held"), std::string::npos);
	EXPECT_NE(v[0].file.find("host_test.cpp"), std::string::npos);
	EXPECT_EQ(v[0].line, line);
}

// Static storage is zeroed, so the mutex looks unlocked, but nothing has initialised it. The lock
// and unlock pair gives one report, not two.
TEST_F(Locks, AMutexUsedBeforeInitIsReported)
{
	static struct mutex never_initialised;

	mutex_lock(&never_initialised);
	mutex_unlock(&never_initialised);
	expect_one_violation({"before mutex_init"});
}

/* ---- device tree and GPIO ---- */

class Gpio : public Host {
protected:
	// The base set-up comes first because it resets the host, which would also drop the chip and
	// node added here. The node has two lines on the same chip: 3 for reset, active high, and 4
	// for power, active low.
	void SetUp() override
	{
		Host::SetUp();
		qnhost::gpio_add_chip("gpiochip0", 8, 1);
		np = qnhost::dt_add_node("/mdio", {"virtual,mdio-gpio"});
		qnhost::dt_set_gpio(np, "rst-gpios", "gpiochip0", 3);
		qnhost::dt_set_gpio(np, "power-gpios", "gpiochip0", 4, true);
	}

	// Requests the first line of a property on the fixture's node. On success the caller owns the
	// line and has to give it back with gpiod_put(); on failure the result is an error pointer,
	// not null.
	struct gpio_desc *get(const char *prop, enum gpiod_flags f)
	{
		return gpiod_get_from_of_node(np, prop, 0, f, "label");
	}

	struct device_node *np = nullptr;
};

TEST_F(Gpio, CompatibleNodesAreFoundInOrderWithAReference)
{
	// Its second compatible string is the one searched for, so a match must look at the whole list
	// and not just at the first entry.
	struct device_node *second =
		qnhost::dt_add_node("/other", {"x,y", "virtual,mdio-gpio"});
	struct device_node *n = of_find_compatible_node(nullptr, nullptr,
							"virtual,mdio-gpio");

	EXPECT_EQ(n, np);
	EXPECT_EQ(qnhost::dt_node_refs(np), 1);
	EXPECT_EQ(qnhost::leaks(),
		  (std::vector<std::string>{
			  "device-tree node /mdio: 1 reference(s) held"}));
	/* searching on from a node drops the reference on it */
	n = of_find_compatible_node(n, nullptr, "virtual,mdio-gpio");
	EXPECT_EQ(n, second);
	EXPECT_EQ(qnhost::dt_node_refs(np), 0);
	// Searching on from the last match finds nothing, yet it still drops the reference on the node
	// it started from. That is why no leak is left and why the extra of_node_put() on the first
	// node goes below zero.
	EXPECT_EQ(of_find_compatible_node(n, nullptr, "virtual,mdio-gpio"),
		  nullptr);
	EXPECT_EQ(of_find_compatible_node(nullptr, nullptr, "none"), nullptr);
	EXPECT_TRUE(qnhost::leaks().empty());
	of_node_put(np);
	expect_one_violation({"of_node_put", "/mdio", "below zero"});
}

// The request itself drives the line and makes the first history entry, at time 0. The later
// entries carry the virtual time of their call: 10 ms, then 10 + 11 = 21 ms twice. Any non-zero
// value counts as 1, so writing 7 is recorded as 1.
TEST_F(Gpio, ARequestedOutputIsDrivenAtOnceAndEveryLevelIsRecorded)
{
	struct gpio_desc *rst = get("rst-gpios", GPIOD_OUT_HIGH);

	ASSERT_FALSE(IS_ERR_OR_NULL(rst));
	qnhost::GpioState s = qnhost::gpio_state("gpiochip0", 3);

	EXPECT_TRUE(s.requested);
	EXPECT_EQ(s.label, "label");
	EXPECT_TRUE(s.output);
	msleep(10);
	gpiod_set_value(rst, 0);
	msleep(11);
	gpiod_set_value(rst, 1);
	gpiod_set_value(rst, 7); /* the same level again still counts */
	EXPECT_EQ(gpiod_get_value(rst), 1);
	EXPECT_EQ(qnhost::gpio_history("gpiochip0", 3),
		  (std::vector<qnhost::GpioEvent>{{0, 0.0, 1, 1},
						  {10000, 10.0, 0, 0},
						  {21000, 21.0, 1, 1},
						  {21000, 21.0, 1, 1}}));
	gpiod_put(rst);
	EXPECT_FALSE(qnhost::gpio_state("gpiochip0", 3).requested);
	EXPECT_TRUE(violations().empty());
}

// The observer is set before the line is requested, so it also sees the level the request drives.
// Logical 1 on an active-low line is 0 on the wire and logical 0 is 1, hence the sequence 0, 1.
// Reading back through gpiod_get_value() gives the logical value again.
TEST_F(Gpio, ActiveLowLinesAreDrivenInvertedOnTheWire)
{
	std::vector<int> wire;

	qnhost::gpio_set_observer("gpiochip0", 4,
				  [&wire](const qnhost::GpioEvent &e) {
					  wire.push_back(e.raw);
				  });
	struct gpio_desc *pwr = get("power-gpios", GPIOD_OUT_HIGH);

	gpiod_set_value(pwr, 0);
	EXPECT_EQ(gpiod_get_value(pwr), 0);
	EXPECT_EQ(qnhost::gpio_state("gpiochip0", 4).raw, 1);
	EXPECT_EQ(wire, (std::vector<int>{0, 1}));
	gpiod_put(pwr);
}

/* gpiolib WARNs at the plain calls on a line of a controller that sleeps */
TEST_F(Gpio, ASleepingControllerTakesOnlyTheCansleepCalls)
{
	// The last argument makes this a chip whose access can sleep. The line gets two history
	// entries before the plain calls: the low level from the request and the one cansleep write.
	qnhost::gpio_add_chip("expander", 2, 0, true);
	qnhost::dt_set_gpio(np, "x-gpios", "expander", 1);
	struct gpio_desc *x = get("x-gpios", GPIOD_OUT_LOW);
	struct gpio_desc *rst = get("rst-gpios", GPIOD_OUT_LOW);

	gpiod_set_value_cansleep(x, 1);
	EXPECT_EQ(gpiod_get_value_cansleep(x), 1);
	/* on a controller that does not sleep both forms are fine */
	gpiod_set_value_cansleep(rst, 1);
	gpiod_set_value(rst, 0);
	EXPECT_EQ(gpiod_get_value_cansleep(rst) + gpiod_get_value(rst), 0);
	EXPECT_TRUE(violations().empty());
	EXPECT_EQ(qnhost::gpio_history("expander", 1).size(), 2u);

	// The plain call is reported but still carried out: the line stood at 1 and the read that
	// follows returns 0. The read is a plain call too, so it earns a report of its own.
	gpiod_set_value(x, 0);
	expect_one_violation({"gpiod_set_value on GPIO line expander:1",
			      "can sleep"});
	EXPECT_EQ(gpiod_get_value(x), 0);
	expect_one_violation({"gpiod_get_value on GPIO line expander:1",
			      "can sleep"});
	gpiod_put(x);
	gpiod_put(rst);
}

TEST_F(Gpio, RefusedRequestsGiveTheKernelsErrors)
{
	struct gpio_desc *rst = get("rst-gpios", GPIOD_OUT_LOW);

	EXPECT_EQ(PTR_ERR(get("rst-gpios", GPIOD_OUT_HIGH)), -EBUSY);
	EXPECT_EQ(PTR_ERR(get("missing-gpios", GPIOD_OUT_HIGH)), -ENOENT);
	EXPECT_EQ(PTR_ERR(gpiod_get_from_of_node(np, "power-gpios", 1,
						 GPIOD_OUT_HIGH, "x")),
		  -ENOENT);
	qnhost::dt_set_gpio(np, "late-gpios", "gpiochip9", 0);
	EXPECT_EQ(PTR_ERR(get("late-gpios", GPIOD_OUT_HIGH)), -EPROBE_DEFER);
	qnhost::fail_call(Service::gpiod_get, 1, -EIO);
	EXPECT_EQ(PTR_ERR(get("power-gpios", GPIOD_OUT_HIGH)), -EIO);
	EXPECT_FALSE(qnhost::gpio_state("gpiochip0", 4).requested);
	EXPECT_EQ(qnhost::gpio_history("gpiochip0", 3).size(), 1u);
	EXPECT_EQ(qnhost::leaks(),
		  (std::vector<std::string>{
			  "GPIO line gpiochip0:3 (label) requested"}));
	gpiod_put(rst);
	EXPECT_TRUE(qnhost::leaks().empty());
	EXPECT_TRUE(violations().empty());
}

// A null descriptor stands for an optional line that is absent: writes are ignored silently and
// reads give 0. An error pointer means a failure the caller did not check, so each use logs a
// warning, and a read returns the error itself.
TEST_F(Gpio, MissingAndErrorDescriptorsAreHandledAsGpiolibDoes)
{
	auto *err = static_cast<struct gpio_desc *>(ERR_PTR(-ENOENT));

	gpiod_set_value(nullptr, 1);
	EXPECT_EQ(gpiod_get_value(nullptr), 0);
	EXPECT_TRUE(qnhost::log().empty());
	gpiod_set_value(err, 1);
	EXPECT_EQ(gpiod_get_value(err), -ENOENT);
	EXPECT_EQ(qnhost::log(),
		  (std::vector<qnhost::LogRecord>{
			  {4, "gpiod_set_value: invalid GPIO (errorpointer)\n"},
			  {4, "gpiod_get_value: invalid GPIO (errorpointer)\n"}}));
	gpiod_put(nullptr);
	EXPECT_TRUE(violations().empty());
}

// The host still recognises the descriptor after it was put, so it can name the line in the
// report. The write and the second put are each a violation.
TEST_F(Gpio, UsingALineAfterPuttingItIsReported)
{
	struct gpio_desc *rst = get("rst-gpios", GPIOD_OUT_HIGH);

	gpiod_put(rst);
	gpiod_set_value(rst, 0);
	expect_one_violation({"gpiod_set_value", "gpiochip0:3", "not requested"});
	gpiod_put(rst);
	expect_one_violation({"gpiod_put", "not requested"});
}

/* ---- MDIO buses ---- */

int fake_read(struct mii_bus *, int addr, int regnum)
{
	// Puts both arguments into the result so that a test can tell they arrived: address 29 and
	// register 15 give 29 * 256 + 15 = 7439.
	return addr << 8 | regnum;
}

// Stores the value through the bus's private pointer, which the Mdio fixture aims at its member
// "written". A bus without that pointer set must not be written through this function.
int fake_write(struct mii_bus *bus, int, int, u16 val)
{
	*static_cast<u16 *>(bus->priv) = val;
	return 0;
}

class Mdio : public Host {
protected:
	// Registers a bus with the fake operations on a node of its own. A failed ASSERT in SetUp()
	// keeps the test body from running, so the tests can rely on a registered bus whose mdio_lock
	// is ready for use.
	void SetUp() override
	{
		Host::SetUp();
		np = qnhost::dt_add_node("/mdio", {"virtual,mdio-gpio"});
		bus.name = "gpio-mdio";
		bus.read = fake_read;
		bus.write = fake_write;
		bus.priv = &written;
		ASSERT_EQ(qnhost::mdio_register(&bus, np), 0);
	}

	struct device_node *np = nullptr;
	struct mii_bus bus = {};
	u16 written = 0;
};

// A bus that was found carries one device reference. While it is held, unregistering is refused
// with -EBUSY and reported; after put_device() it succeeds, and the node no longer leads to a bus.
TEST_F(Mdio, TheBusIsFoundByItsNodeWithADeviceReference)
{
	EXPECT_EQ(of_mdio_find_bus(nullptr), nullptr);
	EXPECT_EQ(of_mdio_find_bus(qnhost::dt_add_node("/x", {})), nullptr);

	struct mii_bus *b = of_mdio_find_bus(np);

	ASSERT_EQ(b, &bus);
	EXPECT_EQ(qnhost::mdio_bus_refs(&bus), 1);
	EXPECT_EQ(qnhost::mdio_unregister(&bus), -EBUSY);
	expect_one_violation({"gpio-mdio", "unregistered", "1 device"});
	put_device(&b->dev);
	EXPECT_TRUE(qnhost::leaks().empty());
	put_device(&b->dev);
	expect_one_violation({"put_device", "gpio-mdio", "below zero"});
	EXPECT_EQ(qnhost::mdio_unregister(&bus), 0);
	EXPECT_EQ(of_mdio_find_bus(np), nullptr);
	qnhost::fail_call(Service::of_mdio_find_bus, 1, 0);
	EXPECT_EQ(of_mdio_find_bus(np), nullptr);
}

// The fake operations look at no lock themselves, so the reports come from the host's handling of
// a registered bus. The call is not stopped: the unlocked read still returns its value.
TEST_F(Mdio, BusOperationsNeedMdioLockHeld)
{
	mutex_lock(&bus.mdio_lock);
	EXPECT_EQ(bus.read(&bus, 29, 15), 29 << 8 | 15);
	EXPECT_EQ(bus.write(&bus, 29, 13, 0x8010), 0);
	mutex_unlock(&bus.mdio_lock);
	EXPECT_EQ(written, 0x8010);
	EXPECT_TRUE(violations().empty());

	EXPECT_EQ(bus.read(&bus, 29, 15), 29 << 8 | 15);
	expect_one_violation({"MDIO read", "gpio-mdio", "without mdio_lock"});
	// The lock is held here, but by the outer thread while the inner one writes. It is the calling
	// thread that has to own mdio_lock; a check that merely asked whether it is locked would let
	// this pass.
	std::thread([this] {
		mutex_lock(&bus.mdio_lock);
		std::thread([this] { bus.write(&bus, 1, 2, 3); }).join();
		mutex_unlock(&bus.mdio_lock);
	}).join();
	expect_one_violation({"MDIO write", "without mdio_lock"});
}

// The parent given in the bus is handed on to the embedded device, and a bus without one ends with
// a null parent. Registering and unregistering also move the state field, so code that tests it
// sees the bus go.
TEST_F(Mdio, RegistrationSetsTheStateAndTheDevicesParentAsTheKernelDoes)
{
	struct device parent = {};
	struct mii_bus child = {};

	EXPECT_EQ(bus.state, MDIOBUS_REGISTERED);
	EXPECT_EQ(bus.dev.parent, nullptr);
	child.name = "child-mdio";
	child.read = fake_read;
	child.write = fake_write;
	child.parent = &parent;
	ASSERT_EQ(qnhost::mdio_register(&child, qnhost::dt_add_node("/c", {})),
		  0);
	EXPECT_EQ(child.dev.parent, &parent);

	EXPECT_EQ(qnhost::mdio_unregister(&bus), 0);
	EXPECT_EQ(bus.state, MDIOBUS_UNREGISTERED);
	EXPECT_EQ(qnhost::mdio_unregister(&child), 0);
	EXPECT_TRUE(violations().empty());
}

TEST_F(Mdio, WhatCameJustBeforeADeviceLockRunsOnceBeforeItIsTaken)
{
	struct device dev = {};
	struct device_driver drv = {"mdio-gpio", nullptr};
	int ran = 0;

	// Stages the moment when a driver is unbound just before someone locks its device. The hook
	// runs without the device's mutex and clears the driver pointer, so whoever looked at
	// dev.driver before device_lock() has to look again under the lock. The second lock does not
	// run it again.
	qnhost::device_bind(&dev, &drv);
	EXPECT_EQ(dev.driver, &drv);
	qnhost::device_before_lock(&dev, [&] {
		EXPECT_FALSE(qnhost::mutex_held_by_me(&dev.mutex));
		dev.driver = nullptr;
		ran++;
	});
	device_lock(&dev);
	EXPECT_TRUE(qnhost::mutex_held_by_me(&dev.mutex));
	EXPECT_EQ(dev.driver, nullptr);
	device_unlock(&dev);
	device_lock(&dev);
	device_unlock(&dev);
	EXPECT_EQ(ran, 1);
	EXPECT_TRUE(violations().empty());
}

/* ---- user memory ---- */

TEST_F(Host, UserCopiesStopWhereTheBufferFaults)
{
	// Both copy functions return the number of bytes not copied, not an error code. With the fault
	// at byte 3, a copy of 8 moves "abc", returns 5 and fills the rest of the kernel buffer with
	// zeros, so no old contents stay behind. A range that ends just before the faulting byte is
	// fine.
	UserBuffer ub("abcdefgh");
	char to[8];

	std::memset(to, 'x', sizeof(to));
	EXPECT_EQ(copy_from_user(to, ub.user(), 8), 0u);
	EXPECT_EQ(std::string(to, 8), "abcdefgh");

	ub.fault_from(3);
	std::memset(to, 'x', sizeof(to));
	EXPECT_EQ(copy_from_user(to, ub.user(), 8), 5u);
	EXPECT_EQ(std::string(to, 8), std::string("abc\0\0\0\0\0", 8));
	EXPECT_EQ(copy_from_user(to, static_cast<char *>(ub.user()) + 3, 1), 1u);
	EXPECT_EQ(copy_from_user(to, static_cast<char *>(ub.user()) + 1, 2), 0u);

	/* the end of the buffer is the end of the mapping */
	ub.fault_from(8);
	EXPECT_EQ(copy_from_user(to, static_cast<char *>(ub.user()) + 6, 4), 2u);

	// In this direction the bytes before the fault are already in the user's buffer when the copy
	// stops: X and Y arrive, Z does not.
	ub.fault_from(2);
	EXPECT_EQ(copy_to_user(ub.user(), "XYZ", 3), 1u);
	EXPECT_EQ(ub.text(), "XYcdefgh");
}

/* a read-only mapping: reads go through, writes fault from the offset on */
TEST_F(Host, AReadOnlyPartOfABufferRefusesOnlyWrites)
{
	UserBuffer ub("abcdefgh");
	char to[8];

	// From offset 0 on, the whole buffer refuses writes while reads succeed. memdup_user() is a
	// read, so it fails here just for the ninth byte, which lies past the end; what it returns on
	// success belongs to the caller and goes to kfree().
	ub.write_fault_from(0);
	EXPECT_EQ(copy_from_user(to, ub.user(), 8), 0u);
	EXPECT_EQ(std::string(to, 8), "abcdefgh");
	EXPECT_EQ(copy_to_user(ub.user(), "XYZ", 3), 3u);
	EXPECT_EQ(ub.text(), "abcdefgh");
	EXPECT_TRUE(IS_ERR(memdup_user(ub.user(), 9)));
	void *dup = memdup_user(ub.user(), 8);

	ASSERT_FALSE(IS_ERR(dup));
	kfree(dup);

	// The copy starts at byte 3, so X and Y land in bytes 3 and 4 and the third byte meets the
	// write fault at 5.
	ub.write_fault_from(5);
	EXPECT_EQ(copy_to_user(static_cast<char *>(ub.user()) + 3, "XYZ", 3), 1u);
	EXPECT_EQ(ub.text(), "abcXYfgh");
	/* a fault of the whole mapping still comes first */
	ub.fault_from(2);
	EXPECT_EQ(copy_to_user(ub.user(), "XYZ", 3), 1u);
	EXPECT_EQ(ub.text(), "XYcXYfgh");

	// An offset equal to the buffer's size leaves no byte that faults, which is how a test lifts
	// both kinds of fault again.
	ub.fault_from(8);
	ub.write_fault_from(8);
	EXPECT_EQ(copy_to_user(ub.user(), "12345678", 8), 0u);
	EXPECT_EQ(ub.text(), "12345678");
}

// Null, the address 100 and an error pointer all refuse the copy. A length of 0 touches no memory
// and succeeds even from null. Ordinary memory that belongs to no UserBuffer is copied as it is,
// so tests may also pass plain arrays.
TEST_F(Host, TheFirstPageFaultsAndOtherMemoryIsPlain)
{
	char to[4] = "abc";
	char plain[4] = "xyz";

	EXPECT_EQ(copy_from_user(to, nullptr, 3), 3u);
	EXPECT_EQ(std::string(to, 3), std::string(3, '\0'));
	EXPECT_EQ(copy_from_user(to, nullptr, 0), 0u);
	EXPECT_EQ(copy_to_user(reinterpret_cast<void *>(100), "abc", 3), 3u);
	EXPECT_EQ(copy_to_user(ERR_PTR(-EFAULT), "abc", 3), 3u);
	EXPECT_EQ(copy_from_user(to, plain, 4), 0u);
	EXPECT_STREQ(to, "xyz");
	// The injected fault makes a single call fail as a whole: all 3 bytes are reported as not
	// copied and the target is untouched. The next call works.
	qnhost::fail_call(Service::copy_to_user, 1, 0);
	EXPECT_EQ(copy_to_user(plain, "abc", 3), 3u);
	EXPECT_STREQ(plain, "xyz");
	EXPECT_EQ(copy_to_user(plain, "abc", 3), 0u);
}

// Even with no bytes there is an address to pass, and reading one byte from it faults and clears
// the destination.
TEST_F(Host, AnEmptyUserBufferFaultsAtItsStart)
{
	UserBuffer empty(0);
	char to[1] = {'x'};

	EXPECT_EQ(copy_from_user(to, empty.user(), 1), 1u);
	EXPECT_EQ(to[0], '\0');
}

/* ---- procfs ---- */

struct ProcCalls {
	int writes = 0;
	// Starts at a value that is no file position, so a handler that has not run yet cannot be
	// mistaken for one that saw 0.
	loff_t pos_seen = -1;
	std::string text;
	std::mutex mu;
	std::condition_variable cv;
	// Set by the handler once it is running; a test waits for it to know that a write is in
	// flight. It goes with "release", which the handler waits for. Both are guarded by mu when
	// threads are involved.
	bool entered = false;
	bool release = true;
} proc_calls;

// Announces that it was entered, then waits for permission before it touches the user's buffer.
// Permission is the normal state, so ordinary writes pass straight through; a test that clears it
// first can hold a write inside the handler for as long as it needs.
ssize_t test_proc_write(struct file *file, const char __user *buf, size_t count,
			loff_t *pos)
{
	char tmp[64] = {};
	std::unique_lock<std::mutex> g(proc_calls.mu);

	proc_calls.writes++;
	proc_calls.pos_seen = *pos;
	proc_calls.entered = true;
	proc_calls.cv.notify_all();
	// Waiting gives up mu, which lets the test take it to see "entered" and to set "release".
	proc_calls.cv.wait(g, [] { return proc_calls.release; });
	if (count > sizeof(tmp) || copy_from_user(tmp, buf, count))
		return -EFAULT;
	proc_calls.text.assign(tmp, count);
	*pos += count;
	(void)file;
	return count;
}

const struct proc_ops test_proc_ops = {0, test_proc_write};

class Proc : public Host {
protected:
	// The handler's record is a global that outlives a test, so the counter and both flags are put
	// back here, before any writer thread exists.
	void SetUp() override
	{
		Host::SetUp();
		proc_calls.writes = 0;
		proc_calls.entered = false;
		proc_calls.release = true;
	}
};

// Each proc_write() is a fresh open, write and close: the handler moves the position by 11 in the
// first write, and the second one still sees 0. The result is the handler's byte count.
TEST_F(Proc, WritesReachTheHandlerFromPositionZero)
{
	ASSERT_NE(proc_create("smi", 0200, nullptr, &test_proc_ops), nullptr);
	EXPECT_EQ(qnhost::proc_mode("smi"), 0200u);
	EXPECT_EQ(qnhost::proc_write("smi", "read 80100\n"), 11);
	EXPECT_EQ(qnhost::proc_write("smi", "x"), 1);
	EXPECT_EQ(proc_calls.writes, 2);
	EXPECT_EQ(proc_calls.pos_seen, 0);
	EXPECT_EQ(proc_calls.text, "x");
	EXPECT_EQ(qnhost::proc_write("nope", "x"), -ENOENT);
	remove_proc_entry("smi", nullptr);
	EXPECT_FALSE(qnhost::proc_exists("smi"));
	EXPECT_TRUE(violations().empty());
}

// Refused writes end before the handler, which is why it counts two calls and not four: root on
// the read-only entry and the user on the 0666 one.
TEST_F(Proc, TheModeDecidesWhoMayWrite)
{
	proc_create("rootonly", 0200, nullptr, &test_proc_ops);
	proc_create("readonly", 0444, nullptr, &test_proc_ops);
	proc_create("open", 0666, nullptr, &test_proc_ops);
	EXPECT_EQ(qnhost::proc_write("rootonly", "x", Cred::user()), -EACCES);
	/* root passes the mode bits */
	EXPECT_EQ(qnhost::proc_write("readonly", "x", Cred::root()), 1);
	EXPECT_EQ(qnhost::proc_write("readonly", "x", Cred::user()), -EACCES);
	EXPECT_EQ(qnhost::proc_write("open", "x", Cred::user()), 1);
	EXPECT_EQ(proc_calls.writes, 2);
}

// A second entry of the same name gives null and a report, and the first stays in place. The
// injected failure leaves no entry behind, so the ledger lists just mib, and removing smi is then
// a stray removal.
TEST_F(Proc, DuplicatesFaultsAndStrayRemovals)
{
	EXPECT_NE(proc_create("mib", 0200, nullptr, &test_proc_ops), nullptr);
	EXPECT_EQ(proc_create("mib", 0200, nullptr, &test_proc_ops), nullptr);
	expect_one_violation({"proc_create", "/proc/mib", "already"});
	qnhost::fail_call(Service::proc_create, 1, -ENOMEM);
	EXPECT_EQ(proc_create("smi", 0200, nullptr, &test_proc_ops), nullptr);
	EXPECT_EQ(qnhost::leaks(),
		  (std::vector<std::string>{"proc entry /proc/mib"}));
	remove_proc_entry("smi", nullptr);
	expect_one_violation({"remove_proc_entry", "/proc/smi"});
}

TEST_F(Proc, RemovalWaitsForAWriteInFlight)
{
	std::atomic<bool> removed{false};

	proc_create("smi", 0200, nullptr, &test_proc_ops);
	// Must be cleared before the writer starts, or its write could run to the end before the
	// removal begins.
	proc_calls.release = false;
	std::thread writer([] { qnhost::proc_write("smi", "slow"); });
	{
		std::unique_lock<std::mutex> g(proc_calls.mu);

		// Waits until the handler is truly running, so the removal that follows meets a write in
		// flight and not one that is still to come.
		proc_calls.cv.wait(g, [] { return proc_calls.entered; });
	}
	std::thread remover([&removed] {
		remove_proc_entry("smi", nullptr);
		removed = true;
	});
	// Time for the remover to get to its wait. The late write that follows relies on the removal
	// being under way: from then on the entry turns new callers away while the old one is still
	// inside.
	std::this_thread::sleep_for(std::chrono::milliseconds(20));
	EXPECT_FALSE(removed);
	/* a write that starts now does not reach the handler */
	EXPECT_EQ(qnhost::proc_write("smi", "late"), -ENOENT);
	{
		std::lock_guard<std::mutex> g(proc_calls.mu);

		proc_calls.release = true;
		proc_calls.cv.notify_all();
	}
	writer.join();
	remover.join();
	EXPECT_TRUE(removed);
	EXPECT_EQ(proc_calls.text, "slow");
	EXPECT_TRUE(violations().empty());
}

/* ---- character devices ---- */

struct CharCalls {
	int opens = 0;
	int releases = 0;
	// What test_open() returns; a test sets it to an error to make the driver refuse an open.
	int open_ret = 0;
	long last_ioctl = 0;
} char_calls;

// Accepts whence 0 alone. It answers other values with -EINVAL, which lets a test see that an
// unusual whence did get as far as the driver.
loff_t test_llseek(struct file *f, loff_t off, int whence)
{
	if (whence != 0)
		return -EINVAL;
	f->f_pos = off;
	return off;
}

// Serves ten fixed bytes and returns 0 from position 10 on. The position moves after a successful
// copy, so a faulting read leaves it where it was.
ssize_t test_read(struct file *, char __user *buf, size_t count, loff_t *pos)
{
	static const char text[] = "0123456789";
	size_t left = *pos >= 10 ? 0 : 10 - *pos;
	size_t n = std::min(left, count);

	if (copy_to_user(buf, text + *pos, n))
		return -EFAULT;
	*pos += n;
	return n;
}

// Accepts any data but refuses an empty write. It moves its position by 100 in both cases, so a
// test can see whether the host stores the position of a call that failed.
ssize_t test_write(struct file *, const char __user *, size_t count, loff_t *pos)
{
	*pos += 100; /* must not stick when the call fails */
	return count ? count : -EINVAL;
}

// Returns the argument plus one, to show that it arrived. Command 99 returns the kernel's internal
// "no such ioctl" code, which user space must see as -ENOTTY.
long test_ioctl(struct file *, unsigned int cmd, unsigned long arg)
{
	char_calls.last_ioctl = cmd;
	return cmd == 99 ? -515 /* ENOIOCTLCMD */ : static_cast<long>(arg + 1);
}

int test_open(struct inode *, struct file *)
{
	char_calls.opens++;
	return char_calls.open_ret;
}

int test_release(struct inode *, struct file *)
{
	char_calls.releases++;
	return 0;
}

class Chrdev : public Host {
protected:
	// Builds a device in the order a driver does: region, cdev, class, node. The node name comes
	// from a format, "qn%d" with 7360. The file operations belong to a test module, so opening the
	// device has an owner to pin.
	void SetUp() override
	{
		Host::SetUp();
		char_calls = {};
		owner = std::make_unique<qnhost::TestModule>("qn_test_owner");
		fops.owner = owner->mod();
		fops.llseek = test_llseek;
		fops.read = test_read;
		fops.write = test_write;
		fops.unlocked_ioctl = test_ioctl;
		fops.open = test_open;
		fops.release = test_release;
		ASSERT_EQ(alloc_chrdev_region(&devno, 0, 1, "qn7360"), 0);
		cdev_init(&cdev, &fops);
		ASSERT_EQ(cdev_add(&cdev, devno, 1), 0);
		cls = class_create("qn7360");
		ASSERT_FALSE(IS_ERR(cls));
		ASSERT_FALSE(IS_ERR(device_create(cls, nullptr, devno, nullptr,
						  "qn%d", 7360)));
	}

	void TearDown() override
	{
		// Takes everything down in the reverse order and then demands an empty ledger and no
		// violations. A test that removes one of the fixture's objects therefore has to put it
		// back, and has to consume the violations it provokes.
		device_destroy(cls, devno);
		class_destroy(cls);
		cdev_del(&cdev);
		unregister_chrdev_region(devno, 1);
		EXPECT_TRUE(qnhost::leaks().empty())
			<< ::testing::PrintToString(qnhost::leaks());
		EXPECT_TRUE(violations().empty())
			<< ::testing::PrintToString(violations());
		owner.reset();
	}

	std::unique_ptr<qnhost::TestModule> owner;
	struct file_operations fops = {};
	dev_t devno = 0;
	struct cdev cdev = {};
	QN_HOST_CLASS *cls = nullptr;
};

TEST_F(Chrdev, ARegionUnregisteredTwiceIsAViolation)
{
	dev_t second;

	ASSERT_EQ(alloc_chrdev_region(&second, 3, 2, "other"), 0);
	EXPECT_NE(MAJOR(second), MAJOR(devno));
	EXPECT_EQ(MINOR(second), 3u);
	unregister_chrdev_region(second, 2);
	// The second call is the fault under test. It must be reported by number and must not touch
	// the fixture's own region, which is checked last.
	unregister_chrdev_region(second, 2);
	const std::string where = std::to_string(MAJOR(second)) + ":3";

	expect_one_violation({"unregister_chrdev_region", where.c_str()});
	EXPECT_EQ(qnhost::dev_devt("qn7360"), devno);
}

TEST_F(Chrdev, AnOpenFilePinsTheOwnerUntilClosed)
{
	{
		// The block ends the file's life before the last checks. While it is open there is one
		// module reference, from the file operations' owner, and unloading the owner is refused as
		// busy; closing calls release and gives the reference back.
		DevFile f("/dev/qn7360");

		ASSERT_TRUE(f.is_open()) << f.error();
		EXPECT_EQ(char_calls.opens, 1);
		EXPECT_EQ(qnhost::module_refs("qn_test_owner"), 1);
		EXPECT_EQ(owner->unload(), qnhost::kModuleUnloadBusy);
		EXPECT_EQ(qnhost::counts().open_files, 1);
	}
	EXPECT_EQ(char_calls.releases, 1);
	EXPECT_EQ(qnhost::module_refs("qn_test_owner"), 0);
}

TEST_F(Chrdev, OpenFailuresGiveTheReferencesBack)
{
	DevFile f;

	// The driver's own error comes back unchanged. The host had already pinned the module before
	// calling open, so a failure here has to drop that reference again.
	char_calls.open_ret = -ENODEV;
	EXPECT_EQ(f.open("/dev/qn7360"), -ENODEV);
	EXPECT_FALSE(f.is_open());
	EXPECT_EQ(qnhost::module_refs("qn_test_owner"), 0);
	char_calls.open_ret = 0;

	/* an owner on its way out cannot be pinned: the kernel says ENXIO */
	owner->set_going(true);
	EXPECT_EQ(f.open("/dev/qn7360"), -ENXIO);
	owner->set_going(false);
	qnhost::fail_call(Service::try_module_get, 1, 0);
	EXPECT_EQ(f.open("/dev/qn7360"), -ENXIO);
	// One call, from the first attempt: the later ones were turned away before the driver's open
	// function, and so are the missing node and the user without permission.
	EXPECT_EQ(char_calls.opens, 1);
	EXPECT_EQ(f.open("/dev/nothing"), -ENOENT);
	EXPECT_EQ(f.open("/dev/qn7360", Cred::user()), -EACCES);
	EXPECT_EQ(qnhost::module_refs("qn_test_owner"), 0);
}

// The position runs 0, 4, 8 over two reads, stays at 8 when the third faults and goes to 2 by the
// seek. The write adds 100, giving 102; the empty write also adds 100 in the handler but fails, so
// 102 stands. Each open file has a position of its own.
TEST_F(Chrdev, ReadWriteAndSeekUseTheFilesPosition)
{
	DevFile f("/dev/qn7360");
	UserBuffer ub(4);

	EXPECT_EQ(f.read(ub.user(), 4), 4);
	EXPECT_EQ(ub.text(), "0123");
	EXPECT_EQ(f.pos(), 4);
	EXPECT_EQ(f.read(ub.user(), 4), 4);
	EXPECT_EQ(ub.text(), "4567");
	ub.fault_from(1);
	EXPECT_EQ(f.read(ub.user(), 4), -EFAULT);
	EXPECT_EQ(f.pos(), 8);
	EXPECT_EQ(f.llseek(2, 0), 2);
	EXPECT_EQ(f.pos(), 2);
	EXPECT_EQ(f.llseek(0, 3), -EINVAL); /* the driver's answer */
	EXPECT_EQ(f.llseek(0, 5), -EINVAL); /* lseek(2)'s */
	EXPECT_EQ(f.write("abc"), 3);
	EXPECT_EQ(f.pos(), 102);
	EXPECT_EQ(f.write(""), -EINVAL);
	EXPECT_EQ(f.pos(), 102);

	DevFile g("/dev/qn7360");

	EXPECT_EQ(g.pos(), 0);
}

// FIOCLEX is answered by the VFS, as the last command the driver saw is still 99. Without a
// compat_ioctl operation the 32-bit entry gives -ENOTTY and does not fall back to the ordinary
// one.
TEST_F(Chrdev, IoctlsReachTheDriverAsTheVfsPassesThem)
{
	DevFile f("/dev/qn7360");

	EXPECT_EQ(f.ioctl(5, 41), 42);
	EXPECT_EQ(f.ioctl(99, 0), -ENOTTY);
	EXPECT_EQ(f.ioctl(FIOCLEX, 0), 0);
	EXPECT_EQ(char_calls.last_ioctl, 99);
	EXPECT_EQ(f.compat_ioctl(5, 1), -ENOTTY); /* no compat_ioctl */
}

// The two halves of a device fail differently: a node without a cdev behind it gives -ENXIO, and a
// missing node gives -ENOENT.
TEST_F(Chrdev, RemovedNodesAndCdevsCannotBeOpened)
{
	DevFile open_before("/dev/qn7360");

	cdev_del(&cdev);
	EXPECT_EQ(DevFile("/dev/qn7360").error(), -ENXIO);
	/* what was open keeps working */
	EXPECT_EQ(open_before.ioctl(1, 1), 2);
	open_before.close();
	// Restores the cdev, and the node further down, because TearDown() removes both.
	cdev_init(&cdev, &fops);
	ASSERT_EQ(cdev_add(&cdev, devno, 1), 0);
	device_destroy(cls, devno);
	EXPECT_FALSE(qnhost::dev_exists("qn7360"));
	EXPECT_EQ(DevFile("/dev/qn7360").error(), -ENOENT);
	ASSERT_FALSE(IS_ERR(device_create(cls, nullptr, devno, nullptr,
					  "qn7360")));
}

TEST_F(Chrdev, ClassesAndNodesRefuseDuplicatesAsSysfsDoes)
{
	qnhost::clear_log();
	EXPECT_EQ(PTR_ERR(class_create("qn7360")), -EEXIST);
	EXPECT_EQ(PTR_ERR(device_create(cls, nullptr, devno, nullptr, "qn7360")),
		  -EEXIST);
	auto log = qnhost::log();

	// Each of the two refusals logs two records: the sysfs warning at level 4 and the kobject
	// error at level 3. The text of the latter is compared by its beginning alone.
	ASSERT_EQ(log.size(), 4u);
	EXPECT_EQ(log[0],
		  (qnhost::LogRecord{
			  4,
			  "sysfs: cannot create duplicate filename '/class/qn7360'\n"}));
	EXPECT_EQ(log[1].level, 3);
	EXPECT_EQ(log[1].text.rfind("kobject_add_internal failed for qn7360 "
				    "with -EEXIST",
				    0),
		  0u);
}

// Each registration step is made to fail once with the error given to fail_call(). No step may
// leave anything behind, which the ledger check in TearDown() confirms.
TEST_F(Chrdev, EachStepCanBeMadeToFail)
{
	dev_t d;
	struct cdev c = {};

	qnhost::fail_call(Service::alloc_chrdev_region, 1, -EBUSY);
	EXPECT_EQ(alloc_chrdev_region(&d, 0, 1, "x"), -EBUSY);
	cdev_init(&c, &fops);
	qnhost::fail_call(Service::cdev_add, 1, -ENOMEM);
	EXPECT_EQ(cdev_add(&c, MKDEV(1u, 0u), 1), -ENOMEM);
	cdev_del(&c); /* an initialised cdev may be deleted unadded */
	qnhost::fail_call(Service::class_create, 1, -ENOMEM);
	EXPECT_EQ(PTR_ERR(class_create("y")), -ENOMEM);
	qnhost::fail_call(Service::device_create, 1, -ENOMEM);
	EXPECT_EQ(PTR_ERR(device_create(cls, nullptr, 1, nullptr, "z")), -ENOMEM);
	// class_destroy() puts up with an error pointer and with null, so a clean-up path may pass on
	// whatever class_create() returned.
	class_destroy(static_cast<QN_HOST_CLASS *>(ERR_PTR(-ENOMEM)));
	class_destroy(nullptr);
}

/*
 * cdev_alloc() gives a cdev with one reference; every open file holds one
 * more, so the object outlives cdev_del() until its last file closes.  One
 * that is never put stays in the ledger.
 */
TEST_F(Chrdev, AnAllocatedCdevLivesUntilItsLastReferenceGoes)
{
	dev_t d;
	struct cdev *c = cdev_alloc();

	ASSERT_NE(c, nullptr);
	// An allocated cdev has no operations yet; they must be set before cdev_add() makes it
	// reachable. The node is made with mknod() because this number has no class device.
	c->ops = &fops;
	ASSERT_EQ(alloc_chrdev_region(&d, 0, 1, "second"), 0);
	ASSERT_EQ(cdev_add(c, d, 1), 0);
	qnhost::mknod("second", d);
	{
		DevFile f("/dev/second");

		ASSERT_TRUE(f.is_open());
		// The object loses the reference it was created with while the open file still holds one.
		// The count of added cdevs drops at once, but the memory and its operations stay usable
		// until the file closes at the end of the block.
		cdev_del(c);
		EXPECT_EQ(qnhost::counts().cdevs, 1); /* the fixture's */
		/* still there: a use after free shows under ASan */
		EXPECT_EQ(c->ops, &fops);
		EXPECT_EQ(f.write("x"), 1);
	}
	qnhost::unlink_node("second");
	unregister_chrdev_region(d, 1);

	// This one is not added, so it has no number and shows as 0:0. It counts as a live cdev until
	// kobject_put() drops its single reference.
	struct cdev *unput = cdev_alloc();

	ASSERT_NE(unput, nullptr);
	std::vector<std::string> left = qnhost::leaks();

	EXPECT_EQ(qnhost::counts().cdevs, 2);
	EXPECT_NE(std::find(left.begin(), left.end(), "cdev 0:0 never put"),
		  left.end());
	kobject_put(&unput->kobj);
	EXPECT_EQ(qnhost::counts().cdevs, 1);
}

// The ledger groups its entries by kind, in a fixed order, and the comparison relies on that. The
// file closes when the test body ends, before TearDown() asks for an empty ledger.
TEST_F(Chrdev, LeftoversShowInTheLedger)
{
	DevFile f("/dev/qn7360");

	EXPECT_EQ(qnhost::leaks(),
		  (std::vector<std::string>{
			  "module qn_test_owner: 1 reference(s) held",
			  "chrdev region 254:0 (1) qn7360", "cdev 254:0 added",
			  "class qn7360", "device node /dev/qn7360",
			  "open file /dev/qn7360"}));
	qnhost::Counts c = qnhost::counts();

	EXPECT_EQ(c.module_refs, 1);
	EXPECT_EQ(c.cdevs, 1);
	EXPECT_EQ(c.device_nodes, 1);
}

/* ---- reboot notifiers and network devices ---- */

std::vector<int> reboot_order;

// Records the priority of each notifier called. Priority 5 answers with the stop bit 0x8000 and
// the action, so the chain ends there and the result shows which action was passed.
int note(struct notifier_block *nb, unsigned long action, void *)
{
	reboot_order.push_back(nb->priority);
	return nb->priority == 5 ? 0x8000 | static_cast<int>(action) : NOTIFY_OK;
}

/* capable() asks for the calling thread: its own setting, else everyone's */
TEST_F(Host, CapabilitiesPerThreadAndForAll)
{
	// Asks from a new thread, which has no setting of its own and so shows what holds for
	// everyone.
	auto elsewhere = [] {
		bool held = false;

		std::thread([&] { held = capable(CAP_NET_ADMIN); }).join();
		return held;
	};

	/* like root: everything, everywhere */
	EXPECT_TRUE(capable(CAP_NET_ADMIN));
	EXPECT_TRUE(elsewhere());
	{
		qnhost::WithoutCapability mine(CAP_NET_ADMIN);

		EXPECT_FALSE(capable(CAP_NET_ADMIN));
		EXPECT_TRUE(elsewhere());
		/* one capability, not all of them */
		EXPECT_TRUE(capable(CAP_NET_ADMIN + 1));
	}
	EXPECT_TRUE(capable(CAP_NET_ADMIN));
	{
		qnhost::WithoutCapability all(CAP_NET_ADMIN,
					      qnhost::CapScope::Global);

		EXPECT_FALSE(capable(CAP_NET_ADMIN));
		EXPECT_FALSE(elsewhere());
		/* a thread's own setting wins over everyone's */
		qnhost::set_capability(CAP_NET_ADMIN, true);
		EXPECT_TRUE(capable(CAP_NET_ADMIN));
		EXPECT_FALSE(elsewhere());
		{
			qnhost::WithoutCapability nested(CAP_NET_ADMIN);

			EXPECT_FALSE(capable(CAP_NET_ADMIN));
		}
		/* the guard put back the thread's own setting */
		EXPECT_TRUE(capable(CAP_NET_ADMIN));
	}
	EXPECT_TRUE(elsewhere());
	// Both settings are left off on purpose, to show that reset_world() restores the calling
	// thread's as well as the global one.
	qnhost::set_capability(CAP_NET_ADMIN, false, qnhost::CapScope::Global);
	qnhost::set_capability(CAP_NET_ADMIN, false);
	qnhost::reset_world();
	EXPECT_TRUE(capable(CAP_NET_ADMIN));
	EXPECT_TRUE(elsewhere());
	EXPECT_TRUE(qnhost::violations().empty());
}

TEST_F(Host, RebootNotifiersRunByPriorityUntilOneStops)
{
	struct notifier_block a = {note, nullptr, 0};
	struct notifier_block b = {note, nullptr, 10};
	struct notifier_block c = {note, nullptr, 5};
	struct notifier_block d = {note, nullptr, -1};

	reboot_order.clear();
	for (struct notifier_block *nb : {&a, &b, &c, &d})
		ASSERT_EQ(register_reboot_notifier(nb), 0);
	qnhost::RebootResult r = qnhost::reboot_notify(SYS_POWER_OFF);

	// Registered as 0, 10, 5, -1 but called from the highest priority down. 10 returns NOTIFY_OK,
	// 5 stops the chain with 0x8000 | 3 = 0x8003, and the other two are not called. Once the
	// stopper is unregistered, the rest run as 10, 0, -1.
	EXPECT_EQ(reboot_order, (std::vector<int>{10, 5}));
	EXPECT_EQ(r.results, (std::vector<int>{NOTIFY_OK, 0x8003}));
	EXPECT_EQ(r.ret, 0x8003);
	ASSERT_EQ(unregister_reboot_notifier(&c), 0);
	reboot_order.clear();
	EXPECT_EQ(qnhost::reboot_notify(SYS_HALT).ret, NOTIFY_OK);
	EXPECT_EQ(reboot_order, (std::vector<int>{10, 0, -1}));
	EXPECT_EQ(register_reboot_notifier(&a), -EEXIST);
	expect_one_violation({"already registered"});
	EXPECT_EQ(unregister_reboot_notifier(&c), -ENOENT);
	expect_one_violation({"not registered"});
	EXPECT_EQ(qnhost::reboot_notifiers(), 3);
	qnhost::fail_call(Service::register_reboot_notifier, 1, -ENOMEM);
	EXPECT_EQ(register_reboot_notifier(&c), -ENOMEM);
	// The blocks live on this test's stack, so they have to leave the chain before it returns.
	for (struct notifier_block *nb : {&a, &b, &d})
		EXPECT_EQ(unregister_reboot_notifier(nb), 0);
}

TEST_F(Host, NetworkDevicesAreFoundByNameWithAReference)
{
	qnhost::netdev_add("eth0", {0x02, 0x11, 0x22, 0x33, 0x44, 0x55});
	EXPECT_EQ(dev_get_by_name(nullptr, "eth0"), nullptr);

	struct net_device *dev = dev_get_by_name(&init_net, "eth0");

	ASSERT_NE(dev, nullptr);
	EXPECT_STREQ(dev->name, "eth0");
	EXPECT_EQ(fmt("%pM", dev->dev_addr), "02:11:22:33:44:55");
	EXPECT_EQ(qnhost::netdev_refs("eth0"), 1);
	EXPECT_EQ(dev_get_by_name(&init_net, "eth1"), nullptr);
	// Removing the device while a reference is held is reported, but the object stays until the
	// holder lets go, so the first dev_put() is still correct and just the second goes below zero.
	qnhost::netdev_remove("eth0");
	expect_one_violation({"eth0", "unregistered", "1 reference"});
	dev_put(dev);
	dev_put(dev);
	expect_one_violation({"dev_put", "eth0", "below zero"});
	EXPECT_TRUE(qnhost::leaks().empty());
}

/* ---- fault injection ---- */

TEST_F(Host, TheNthNextCallFailsAndOnlyIt)
{
	struct device_node *np = qnhost::dt_add_node("/n", {"c"});
	unsigned long before = qnhost::calls(Service::of_find_compatible_node);
	std::vector<bool> found;

	// Start at the second call from now and fail two: of five calls, numbers 2 and 3 fail. A
	// failed call is counted as well, so the difference is 5.
	qnhost::fail_call(Service::of_find_compatible_node, 2, 0, 2);
	for (int i = 0; i < 5; i++) {
		struct device_node *n = of_find_compatible_node(nullptr,
								nullptr, "c");

		found.push_back(n != nullptr);
		// The failed rounds pass null here, which of_node_put() accepts.
		of_node_put(n);
	}
	EXPECT_EQ(found, (std::vector<bool>{true, false, false, true, true}));
	EXPECT_EQ(qnhost::calls(Service::of_find_compatible_node) - before, 5u);
	// With kForever the fault has no end of its own; clear_faults() has to lift it.
	qnhost::fail_call(Service::of_find_compatible_node, 1, 0,
			  qnhost::kForever);
	EXPECT_EQ(of_find_compatible_node(nullptr, nullptr, "c"), nullptr);
	EXPECT_EQ(of_find_compatible_node(nullptr, nullptr, "c"), nullptr);
	qnhost::clear_faults();
	EXPECT_EQ(of_find_compatible_node(nullptr, nullptr, "c"), np);
	of_node_put(np);
	EXPECT_TRUE(violations().empty());
}

/* ---- modules ---- */

class Modules : public Host {
protected:
	long write(const char *param, std::string_view text,
		   Cred cred = Cred::root())
	{
		return qnhost::param_write("qn_fake", param, text, cred);
	}

	// Turns a failed read into text such as "error -2", so one string comparison covers both the
	// return code and the contents.
	std::string read(const char *param)
	{
		qnhost::ParamRead r = qnhost::param_read("qn_fake", param);

		return r.rc < 0 ? "error " + std::to_string(r.rc) : r.text;
	}

	std::vector<std::string> log_texts()
	{
		std::vector<std::string> out;

		for (const auto &r : qnhost::log())
			out.push_back(r.text);
		return out;
	}

	void expect_clean()
	{
		EXPECT_TRUE(qnhost::leaks().empty())
			<< ::testing::PrintToString(qnhost::leaks());
		EXPECT_TRUE(violations().empty())
			<< ::testing::PrintToString(violations());
	}

	// Names the image but does not load it; each test does that itself, with the load line it
	// needs.
	qnhost::Module fake{QN_FAKE_MODULE_PATH};
};

// The module counts its loads in static data. Reading 1 in the second round as well shows that the
// image was really unmapped and mapped again; if it had stayed in memory, the counter would read
// 2.
TEST_F(Modules, EveryLoadStartsWithFreshStaticData)
{
	for (int round = 0; round < 2; round++) {
		ASSERT_EQ(fake.load(), 0) << fake.error();
		EXPECT_EQ(fake.name(), "qn_fake");
		EXPECT_TRUE(qnhost::module_loaded("qn_fake"));
		EXPECT_EQ(read("loads"), "1\n");
		EXPECT_TRUE(qnhost::proc_exists("fake"));
		EXPECT_EQ(fake.unload(), 0);
		EXPECT_FALSE(qnhost::module_loaded("qn_fake"));
		EXPECT_FALSE(qnhost::proc_exists("fake"));
	}
	EXPECT_EQ(log_texts(),
		  (std::vector<std::string>{"fake: init 1\n", "fake: exit\n",
					    "fake: init 1\n", "fake: exit\n"}));
	expect_clean();
}

TEST_F(Modules, ParametersAreListedAsModinfoShowsThem)
{
	ASSERT_EQ(fake.load(), 0);
	auto mode = qnhost::param_info("qn_fake", "mode");
	auto fail = qnhost::param_info("qn_fake", "fail_init");
	auto hidden = qnhost::param_info("qn_fake", "hidden");

	ASSERT_TRUE(mode && fail && hidden);
	EXPECT_EQ(mode->type, "");
	EXPECT_EQ(mode->desc, "0, 1 or 2");
	EXPECT_EQ(mode->perm, 0644u);
	EXPECT_EQ(fail->type, "int");
	EXPECT_EQ(fail->desc, "error for init to return");
	// A permission of 0 means the parameter has no file, though it is still listed and can be
	// given on the load line.
	EXPECT_EQ(hidden->perm, 0u);
	EXPECT_EQ(fake.params().size(), 7u);
}

// Surplus spaces are skipped, and a dash in a name equals an underscore, as fail-init draws no
// complaint. Unknown names are logged and ignored without stopping the load, and those lines come
// before the one from init.
TEST_F(Modules, TheLoadLineIsAppliedBeforeInit)
{
	ASSERT_EQ(fake.load("  mode=1 fail-init=0  bogus=3 flag "), 0);
	EXPECT_EQ(read("mode"), "mode 1\n");
	EXPECT_EQ(log_texts(),
		  (std::vector<std::string>{
			  "qn_fake: unknown parameter 'bogus' ignored\n",
			  "qn_fake: unknown parameter 'flag' ignored\n",
			  "fake: init 1\n"}));
	EXPECT_EQ(qnhost::log()[0].level, 4);
	EXPECT_EQ(fake.unload(), 0);
}

TEST_F(Modules, ASetErrorOnTheLoadLineRefusesTheLoad)
{
	// A bad value does not end the parsing: hidden is still tried after mode=7 failed, so both are
	// logged. The valid quoted value at the end does not make up for them, and init is not run.
	EXPECT_EQ(fake.load("mode=7 hidden=x mode=\"2\""), -EINVAL);
	EXPECT_FALSE(fake.loaded());
	EXPECT_FALSE(qnhost::module_loaded("qn_fake"));
	EXPECT_EQ(log_texts(),
		  (std::vector<std::string>{
			  "qn_fake: `7' invalid for parameter `mode'\n",
			  "qn_fake: `x' invalid for parameter `hidden'\n"}));
	EXPECT_EQ(qnhost::log()[0].level, 3);
	qnhost::clear_log();
	/* a typed parameter needs a value */
	EXPECT_EQ(fake.load("fail_init"), -EINVAL);
	EXPECT_EQ(log_texts(),
		  (std::vector<std::string>{
			  "qn_fake: `' invalid for parameter `fail_init'\n"}));
	expect_clean();
}

// -19 is -ENODEV; the value init returns is what the load returns. The second load shows that the
// failure leaves the module loadable.
TEST_F(Modules, AFailingInitLeavesNothingLoaded)
{
	EXPECT_EQ(fake.load("fail_init=-19"), -ENODEV);
	EXPECT_FALSE(qnhost::module_loaded("qn_fake"));
	expect_clean();
	ASSERT_EQ(fake.load(), 0);
	EXPECT_EQ(read("loads"), "1\n");
	EXPECT_EQ(fake.unload(), 0);
}

TEST_F(Modules, WhatAFailedInitLeavesBehindIsReportedAndDropped)
{
	EXPECT_EQ(fake.load("fail_late=-12"), -ENOMEM);
	expect_one_violation({"qn_fake", "/proc/fake", "still registered"});
	/* still held, but nothing calls into the unmapped image */
	EXPECT_EQ(qnhost::proc_write("fake", "x"), -EIO);
	EXPECT_EQ(qnhost::leaks(),
		  (std::vector<std::string>{"proc entry /proc/fake"}));
	// The host has cut the entry off from the image but keeps it in the ledger, so the test
	// removes it itself.
	remove_proc_entry("fake", nullptr);
}

TEST_F(Modules, WhatExitLeavesBehindIsReportedAndDropped)
{
	// Makes exit leave its reboot notifier registered. The host takes it off the chain after
	// reporting it; otherwise the next reboot would call into memory that is gone.
	ASSERT_EQ(fake.load("leak=2"), 0);
	EXPECT_EQ(fake.unload(), 0);
	expect_one_violation({"qn_fake", "reboot notifier"});
	EXPECT_EQ(qnhost::reboot_notifiers(), 0);
	EXPECT_TRUE(qnhost::reboot_notify(SYS_DOWN).results.empty());
}

/*
 * A cdev's kobject may be released after cdev_del() returns (at once, or
 * late under DEBUG_KOBJECT_RELEASE): one in the module's own memory is
 * still due when that memory goes.
 */
TEST_F(Modules, ACdevInTheModulesMemoryIsReportedWhenTheModuleGoes)
{
	ASSERT_EQ(fake.load("leak=3"), 0);
	EXPECT_EQ(fake.unload(), 0);
	expect_one_violation({"qn_fake", "cdev 254:0", "static memory"});
	EXPECT_EQ(qnhost::counts().cdevs, 0);
}

// Writes return the length as written, newline included: 2 for "1\n" and 3 for "0x2". A refused or
// empty write leaves the old value, which is why mode still reads 2. The file's mode binds root
// here too: loads cannot be written, while hidden has no file at all.
TEST_F(Modules, ParameterFilesHonourPermissionsAndPassTheTextAsWritten)
{
	ASSERT_EQ(fake.load(), 0);
	EXPECT_EQ(write("mode", "1\n"), 2);
	EXPECT_EQ(read("mode"), "mode 1\n");
	EXPECT_EQ(write("mode", "0x2"), 3);
	EXPECT_EQ(write("mode", "7\n"), -EINVAL);
	EXPECT_EQ(write("mode", "1\n\n"), -EINVAL);
	EXPECT_EQ(read("mode"), "mode 2\n");
	EXPECT_EQ(write("mode", ""), 0);
	EXPECT_EQ(write("mode", "1", Cred::user()), -EACCES);
	EXPECT_EQ(qnhost::param_read("qn_fake", "mode", Cred::user()).text,
		  "mode 2\n");
	EXPECT_EQ(write("loads", "5"), -EACCES);
	EXPECT_EQ(write("hidden", "1"), -ENOENT);
	EXPECT_EQ(read("hidden"), "error -2");
	EXPECT_EQ(write("nothing", "1"), -ENOENT);
	EXPECT_EQ(write("fail_init", "-5\n"), 3);
	EXPECT_EQ(read("fail_init"), "-5\n");
	EXPECT_EQ(fake.unload(), 0);
	EXPECT_EQ(write("mode", "1"), -ENOENT);
	expect_clean();
}

TEST_F(Modules, AReferencedModuleCannotBeUnloaded)
{
	// Unlike a failed load, a refused unload must leave everything running, so the proc entry is
	// still there; the same call succeeds once the reference is returned.
	ASSERT_EQ(fake.load(), 0);
	ASSERT_TRUE(try_module_get(fake.mod()));
	EXPECT_EQ(qnhost::module_refs("qn_fake"), 1);
	EXPECT_EQ(fake.unload(), -EWOULDBLOCK);
	EXPECT_TRUE(qnhost::proc_exists("fake"));
	module_put(fake.mod());
	EXPECT_EQ(fake.unload(), 0);
	expect_clean();
}

TEST_F(Modules, AnOpenDeviceFilePinsTheModule)
{
	ASSERT_EQ(fake.load(), 0);
	{
		DevFile f("/dev/fake0");
		UserBuffer ub(8);

		ASSERT_TRUE(f.is_open()) << f.error();
		/* the cdev's owner and the operations' owner */
		EXPECT_EQ(qnhost::module_refs("qn_fake"), 2);
		EXPECT_EQ(fake.unload(), -EWOULDBLOCK);
		EXPECT_EQ(f.write("hi\n"), 3);
		EXPECT_EQ(f.read(ub.user(), 8), 3);
		EXPECT_EQ(ub.text(3), "hi\n");
	}
	// Both references went with the file. The reboot call then adds its line to the log with
	// action 2, the value of SYS_HALT.
	EXPECT_EQ(qnhost::module_refs("qn_fake"), 0);
	EXPECT_EQ(qnhost::reboot_notify(SYS_HALT).ret, NOTIFY_OK);
	EXPECT_EQ(fake.unload(), 0);
	EXPECT_EQ(log_texts(),
		  (std::vector<std::string>{"fake: init 1\n", "fake: wrote hi\n",
					    "fake: release after 1 open(s)\n",
					    "fake: reboot 2\n", "fake: exit\n"}));
	expect_clean();
}

TEST_F(Modules, ReturningToUserSpaceWithALockHeldIsReported)
{
	// Init returns with its mutex still held. The host checks for held locks wherever a call
	// returns to user space, and names the place and the lock.
	ASSERT_EQ(fake.load("hold=1"), 0);
	expect_one_violation({"module init", "fake_mutex"});
	EXPECT_EQ(fake.unload(), 0);
	EXPECT_TRUE(violations().empty());
}

TEST_F(Modules, ModulePutBelowZeroIsReported)
{
	ASSERT_EQ(fake.load(), 0);
	// There is no reference to give back. The count must not stay negative, as the unload that
	// follows has to succeed.
	module_put(fake.mod());
	expect_one_violation({"module_put", "qn_fake", "below zero"});
	EXPECT_EQ(fake.unload(), 0);
}

TEST_F(Modules, AModuleBeingRemovedCannotBePinned)
{
	int exits = 0;
	// A stand-alone module object with an exit callback, for a driver that is not loaded from an
	// image. The counter shows that a refused unload does not run the exit function and that a
	// successful one runs it once.
	qnhost::TestModule bus_driver("mdio_gpio", [&exits] { exits++; });

	ASSERT_TRUE(try_module_get(bus_driver.mod()));
	EXPECT_EQ(bus_driver.unload(), -EWOULDBLOCK);
	EXPECT_EQ(exits, 0);
	module_put(bus_driver.mod());
	bus_driver.set_going(true);
	EXPECT_FALSE(try_module_get(bus_driver.mod()));
	bus_driver.set_going(false);
	qnhost::fail_call(Service::try_module_get, 1, 0);
	EXPECT_FALSE(try_module_get(bus_driver.mod()));
	// Code built into the kernel has a null module, and pinning that succeeds.
	EXPECT_TRUE(try_module_get(nullptr));
	EXPECT_EQ(bus_driver.unload(), 0);
	EXPECT_EQ(exits, 1);
	EXPECT_FALSE(try_module_get(bus_driver.mod()));
	expect_clean();
}

TEST_F(Modules, LoadingErrorsOfTheImageItself)
{
	qnhost::Module missing("/nonexistent/qn.so");

	EXPECT_EQ(missing.load(), -ENOENT);
	ASSERT_EQ(fake.load(), 0);
	EXPECT_EQ(fake.load(), -EEXIST);

	qnhost::Module twin(QN_FAKE_MODULE_PATH);

	// The clash is by module, not by object: a second Module for the same image is refused like a
	// second load of the first. Unloading what is not loaded gives -ENOENT.
	EXPECT_EQ(twin.load(), -EEXIST);
	EXPECT_EQ(fake.unload(), 0);
	EXPECT_EQ(fake.unload(), -ENOENT);
	expect_clean();
}

/*
 * Users in other threads while the module goes away: each either gets in
 * before (and then holds the module up) or finds the entry gone; nothing
 * ever calls into the unloaded image.
 */
TEST_F(Modules, UnloadRacesSafelyWithItsUsers)
{
	ASSERT_EQ(fake.load(), 0);
	std::atomic<bool> stop{false};
	std::vector<std::thread> users;

	// Four kinds of user, chosen by the thread number: the device file, the proc entry, a
	// parameter and the reboot chain. Each accepts either full success or the error for a missing
	// entry, so any other result means a call was caught half-way through the unload.
	for (int t = 0; t < 4; t++)
		users.emplace_back([&stop, t] {
			while (!stop) {
				switch (t) {
				case 0: {
					DevFile f("/dev/fake0");

					if (f.is_open())
						EXPECT_EQ(f.write("x\n"), 2);
					else
						EXPECT_TRUE(f.error() == -ENOENT ||
							    f.error() == -ENXIO)
							<< f.error();
					break;
				}
				case 1: {
					long r = qnhost::proc_write("fake",
								    "y\n");

					EXPECT_TRUE(r == 2 || r == -ENOENT) << r;
					break;
				}
				case 2: {
					long r = qnhost::param_write("qn_fake",
								     "mode", "1");

					EXPECT_TRUE(r == 1 || r == -ENOENT) << r;
					break;
				}
				default:
					qnhost::reboot_notify(SYS_DOWN);
					break;
				}
			}
		});
	int err;

	// An open device file makes the unload fail as busy, and the device user keeps opening it, so
	// the unload is repeated until it falls between two opens.
	while ((err = fake.unload()) == -EWOULDBLOCK)
		std::this_thread::yield();
	EXPECT_EQ(err, 0);
	// Keeps the users running for a while after the module has gone, so they also try the removed
	// entries; stopping at once might test just the time before.
	std::this_thread::sleep_for(std::chrono::milliseconds(5));
	stop = true;
	for (auto &u : users)
		u.join();
	expect_clean();
	ASSERT_EQ(fake.load(), 0);
	EXPECT_EQ(fake.unload(), 0);
}

TEST_F(Modules, ResetWorldUnloadsWhatIsLeft)
{
	ASSERT_EQ(fake.load(), 0);
	// The reset unloads the module behind the back of its Module object, which has to notice:
	// loaded() turns false, and the same object can load again with fresh static data.
	qnhost::reset_world();
	EXPECT_FALSE(fake.loaded());
	EXPECT_FALSE(qnhost::module_loaded("qn_fake"));
	EXPECT_TRUE(qnhost::log().empty());
	expect_clean();
	ASSERT_EQ(fake.load(), 0);
	EXPECT_EQ(read("loads"), "1\n");
}

}  // namespace
