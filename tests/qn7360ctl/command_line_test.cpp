// SPDX-License-Identifier: GPL-2.0-only
/*
 * The command line itself: what is refused before anything reaches the
 * driver (exit status 2), what the system refuses (exit status 1), help.
 */
#include "ctl_fixture.hpp"

#include <filesystem>
#include <fstream>

#include <unistd.h>

namespace qn7360ctl_test {
namespace {

using CtlCommandLine = CtlTest;

// One refused command line. The args are the words after the program name, and message and command
// go to usage(), which builds the whole expected outcome, so a right message that points to the
// wrong command's help still fails.
struct UsageCase {
	std::vector<std::string> args;
	std::string message;
	std::string command; /* whose help the message points to */
};

/*
 * Everything the driver would take and quietly cut or stop at (a stray
 * character, a number too wide for its field, a port or PHY out of range)
 * is refused by the tool.
 */
TEST_F(CtlCommandLine, RefusesBadArgumentsBeforeReachingTheDriver)
{
	// Several rows sit one step past a limit. From 0xfffffff8 two registers of four bytes still
	// fit (fffffff8 and fffffffc), but a third would start at 0x100000000. MII register "20" is
	// hexadecimal, so it is 32 and over 0x1f, while PHY "32" is decimal. Port 4294967295 is what
	// -1 becomes in 32 bits, and it must fail on range where "-1" fails on form. A short option is
	// reported by its long name, so -n gives --interval.
	const UsageCase cases[] = {
		{{"reg", "read", "8010g"},
		 "invalid register address \"8010g\": not a hexadecimal number",
		 "qn7360ctl reg read"},
		{{"reg", "read", "0x"},
		 "invalid register address \"0x\": not a hexadecimal number",
		 "qn7360ctl reg read"},
		{{"reg", "read", "-1"},
		 "invalid register address \"-1\": not a hexadecimal number",
		 "qn7360ctl reg read"},
		{{"reg", "read", "0x100000000"},
		 "invalid register address \"0x100000000\": out of range "
		 "0x0..0xffffffff",
		 "qn7360ctl reg read"},
		{{"reg", "write", "80004", "1 2"},
		 "invalid register value \"1 2\": not a hexadecimal number",
		 "qn7360ctl reg write"},
		{{"reg", "dump", "80000", "0"},
		 "invalid count \"0\": out of range 1..4096",
		 "qn7360ctl reg dump"},
		{{"reg", "dump", "80000", "4097"},
		 "invalid count \"4097\": out of range 1..4096",
		 "qn7360ctl reg dump"},
		{{"reg", "dump", "80000", "0x10"},
		 "invalid count \"0x10\": not a decimal number",
		 "qn7360ctl reg dump"},
		{{"reg", "dump", "fffffff8", "3"},
		 "3 registers from 0xfffffff8 on run past 0xffffffff",
		 "qn7360ctl reg dump"},
		/* the driver would read PHY 0 here, stopping at the x */
		{{"phy", "read", "0x1", "1"},
		 "invalid PHY address \"0x1\": not a decimal number",
		 "qn7360ctl phy read"},
		{{"phy", "read", "32", "1"},
		 "invalid PHY address \"32\": out of range 0..31",
		 "qn7360ctl phy read"},
		{{"phy", "read", "1", "20"},
		 "invalid MII register \"20\": out of range 0x0..0x1f",
		 "qn7360ctl phy read"},
		{{"phy", "write", "1", "0", "10000"},
		 "invalid PHY register value \"10000\": out of range 0x0..0xffff",
		 "qn7360ctl phy write"},
		/* register 30 selects 16 bits of extended register, no more */
		{{"phy", "ext-read", "1", "10000"},
		 "invalid extended register \"10000\": out of range "
		 "0x0..0xffff",
		 "qn7360ctl phy ext-read"},
		{{"phy", "ext-write", "1", "ff", "0x10000"},
		 "invalid PHY register value \"0x10000\": out of range "
		 "0x0..0xffff",
		 "qn7360ctl phy ext-write"},
		{{"phy", "show", "40"},
		 "invalid PHY address \"40\": out of range 0..31",
		 "qn7360ctl phy show"},
		{{"link", "up", "5"},
		 "invalid port \"5\": out of range 0..4",
		 "qn7360ctl link up"},
		{{"link", "down", "4294967295"},
		 "invalid port \"4294967295\": out of range 0..4",
		 "qn7360ctl link down"},
		{{"link", "status", "0", "-1"},
		 "invalid port \"-1\": not a decimal number",
		 "qn7360ctl link status"},
		{{"mib", "show", "11"},
		 "invalid port \"11\": out of range 0..10",
		 "qn7360ctl mib show"},
		{{"mib", "show", "all", "1"},
		 "\"all\" stands alone, without port numbers",
		 "qn7360ctl mib show"},
		{{},
		 "missing command (one of reg, phy, mib, wol, power, link, "
		 "intr, hwcheck, status, batch)",
		 "qn7360ctl"},
		{{"frobnicate"}, "unknown command \"frobnicate\"", "qn7360ctl"},
		/* the nearest command, when one is clearly nearest */
		{{"statu"},
		 "unknown command \"statu\" (did you mean \"status\"?)",
		 "qn7360ctl"},
		{{"hwchekc"},
		 "unknown command \"hwchekc\" (did you mean \"hwcheck\"?)",
		 "qn7360ctl"},
		{{"reg", "raed", "80100"},
		 "unknown command \"raed\" (did you mean \"read\"?)",
		 "qn7360ctl reg"},
		{{"mib", "sh"},
		 "unknown command \"sh\" (did you mean \"show\"?)",
		 "qn7360ctl mib"},
		{{"wol", "enabel"},
		 "unknown command \"enabel\" (did you mean \"enable\"?)",
		 "qn7360ctl wol"},
		/* as near to on as to off; ext is the start of two */
		{{"power", "of"}, "unknown command \"of\"", "qn7360ctl power"},
		{{"phy", "ext", "1", "2"},
		 "unknown command \"ext\"",
		 "qn7360ctl phy"},
		{{"x"}, "unknown command \"x\"", "qn7360ctl"},
		/* a word left over is refused, whatever came before it */
		{{"--version", "extra"}, "unknown command \"extra\"", "qn7360ctl"},
		{{"--help", "extra"}, "unknown command \"extra\"", "qn7360ctl"},
		{{"statu", "--help"},
		 "unknown command \"statu\" (did you mean \"status\"?)",
		 "qn7360ctl"},
		{{"status", "--help", "extra"},
		 "unexpected argument \"extra\": the command takes no more",
		 "qn7360ctl status"},
		{{"reg", "read", "-h", "1", "2"},
		 "unexpected argument \"2\": the command takes no more",
		 "qn7360ctl reg read"},
		{{"status", "extra"},
		 "unexpected argument \"extra\": the command takes no more",
		 "qn7360ctl status"},
		{{"wol", "enable", "now"},
		 "unexpected argument \"now\": the command takes no more",
		 "qn7360ctl wol enable"},
		{{"intr", "clear", "1"},
		 "unexpected argument \"1\": the command takes no more",
		 "qn7360ctl intr clear"},
		{{"power", "on", "--no-rearm", "x"},
		 "unexpected argument \"x\": the command takes no more",
		 "qn7360ctl power on"},
		{{"-j", "link", "up", "1", "2"},
		 "unexpected argument \"2\": the command takes no more",
		 "qn7360ctl link up"},
		{{"wol"},
		 "missing command (one of enable, disable, clear, status)",
		 "qn7360ctl wol"},
		{{"power", "reset"}, "unknown command \"reset\"", "qn7360ctl power"},
		{{"reg", "read"}, "missing ADDR", "qn7360ctl reg read"},
		{{"phy", "write", "1", "0"}, "missing VALUE", "qn7360ctl phy write"},
		{{"reg", "read", "1", "2"},
		 "unexpected argument \"2\": the command takes no more",
		 "qn7360ctl reg read"},
		{{"reg", "read", "1", "2", "3"},
		 "unexpected arguments \"2\" \"3\": the command takes no more",
		 "qn7360ctl reg read"},
		/* an unknown option, and the nearest of those that may stand there */
		{{"status", "--jsn"},
		 "unknown option \"--jsn\" (did you mean \"--json\"?)",
		 "qn7360ctl status"},
		{{"--josn", "link", "status"},
		 "unknown option \"--josn\" (did you mean \"--json\"?)",
		 "qn7360ctl"},
		{{"mib", "show", "--fromat", "json"},
		 "unknown option \"--fromat\" (did you mean \"--format\"?)",
		 "qn7360ctl mib show"},
		{{"mib", "show", "--fromat=json"},
		 "unknown option \"--fromat\" (did you mean \"--format\"?)",
		 "qn7360ctl mib show"},
		{{"power", "on", "--no-rearn"},
		 "unknown option \"--no-rearn\" (did you mean \"--no-rearm\"?)",
		 "qn7360ctl power on"},
		{{"mib", "watch", "--cuont", "2"},
		 "unknown option \"--cuont\" (did you mean \"--count\"?)",
		 "qn7360ctl mib watch"},
		/* --format is mib show's, not power on's */
		{{"power", "on", "--fromat"},
		 "unknown option \"--fromat\"",
		 "qn7360ctl power on"},
		{{"wol", "--jsno", "status"},
		 "unknown option \"--jsno\" (did you mean \"--json\"?)",
		 "qn7360ctl wol"},
		/* an unknown option points at the help of where it stood */
		{{"--jsn", "status"},
		 "unknown option \"--jsn\" (did you mean \"--json\"?)",
		 "qn7360ctl"},
		{{"reg", "--frob", "read", "1"},
		 "unknown option \"--frob\"",
		 "qn7360ctl reg"},
		{{"--device"}, "--device is missing its value (PATH)", "qn7360ctl"},
		{{"status", "--device"},
		 "--device is missing its value (PATH)",
		 "qn7360ctl status"},
		{{"mib", "watch", "-n"},
		 "--interval is missing its value (SECONDS)",
		 "qn7360ctl mib watch"},
	};
	// Taken before the loop, so that a line logged by the driver for one of the rows shows up as
	// growth at the end.
	std::size_t log_before = qnhost::log_size();

	for (const UsageCase &c : cases) {
		std::string line;

		// The words are joined only for the failure trace. The tool gets c.args itself, so "1 2"
		// in the reg write row reaches it as a single argument with a space in it, though the
		// trace shows it like two.
		for (const auto &a : c.args)
			line += a + " ";
		SCOPED_TRACE(line);
		// Compares the complete outcome and goes on after a mismatch, so one run reports every row
		// that differs.
		EXPECT_EQ(ctl(c.args), usage(c.message, c.command));
	}
	// Nothing clears the access list between rows, so this single check after the loop covers the
	// whole table. The log size below does the same for the driver's messages.
	EXPECT_TRUE(board.accesses().empty());
	EXPECT_EQ(qnhost::log_size(), log_before);
}

/* the driver's own forms: hexadecimal registers, decimal PHYs and ports */
TEST_F(CtlCommandLine, AcceptsNumbersInTheDriversBases)
{
	// Leading zeros do not mean octal and the prefix may be in capitals: this is PHY 4, register
	// 31, the last one in 0x0..0x1f.
	EXPECT_EQ(ctl({"phy", "read", "004", "0X1F"}).code, 0);
	// PHY 31 is the top of the decimal range, and the hexadecimal digits may mix upper and lower
	// case.
	EXPECT_EQ(ctl({"phy", "ext-read", "31", "fF"}).code, 0);
	// The port is printed as the number that was parsed, 4, and not as the text that was typed.
	EXPECT_EQ(ctl({"link", "status", "04"}), ok("PORT  LINK\n"
						    "4     up\n"));
	// The table form of mib show fails while counting is off, so counting has to be on before the
	// header below can appear.
	start_counting();
	// 010 tells the bases apart: read as decimal it is port 10, read as octal it would be port 8,
	// which also exists and would be shown without an error.
	EXPECT_EQ(first_line(ctl({"mib", "show", "010"}).out),
		  "COUNTER                 PORT 10");
}

TEST_F(CtlCommandLine, OptionsMayComeBeforeOrAfterTheCommand)
{
	// The outcome that the other orders are compared with. It names the device path outright,
	// which the later calls without --device must match, so that path has to be the default too.
	Outcome before = ctl({"--json", "--device", "/dev/qn7360", "link",
			      "status", "1"});

	// Needed because the comparisons below would also hold if all the forms failed in the same
	// way.
	EXPECT_EQ(before.code, 0) << before;
	EXPECT_EQ(ctl({"link", "status", "1", "--device", "/dev/qn7360",
		       "--json"}),
		  before);
	// Here the option stands between the command and its subcommand, a third place where it must
	// be taken.
	EXPECT_EQ(ctl({"link", "--json", "status", "1"}), before);
	/* -j is --json, as ip -j is */
	EXPECT_EQ(ctl({"-j", "link", "status", "1"}), before);
	EXPECT_EQ(ctl({"link", "status", "1", "-j"}), before);
}

TEST_F(CtlCommandLine, HelpForTheToolAndForEachCommand)
{
	Outcome top = ctl({"--help"});

	// Help that was asked for is a success: it goes to standard output and leaves standard error
	// empty, unlike the usage errors, which exit with 2.
	EXPECT_EQ(top.code, 0);
	EXPECT_EQ(top.err, "");
	EXPECT_EQ(first_line(top.out),
		  "Operate the QN7360 switch through its driver, qn_smi_mib_rw.");
	// The newline and two spaces before each word tie the match to the start of an indented entry.
	// Without them "reg" or "link" would also be found inside a sentence of the description.
	for (const char *word :
	     {"-j,--json", "--device", "reg", "phy", "mib", "wol", "power",
	      "link", "intr", "hwcheck", "status"})
		EXPECT_NE(top.out.find(std::string("\n  ") + word), std::string::npos)
			<< word;

	struct Case {
		std::vector<std::string> args;
		std::string usage;
	};
	// These commands are given without their required arguments, so --help has to win over
	// "missing ADDR" and the like. For wol, which needs a subcommand, it has to win over the
	// missing command.
	const Case cases[] = {
		{{"reg", "read", "--help"},
		 "Usage: qn7360ctl reg read [OPTIONS] ADDR\n"},
		{{"phy", "ext-write", "-h"},
		 "Usage: qn7360ctl phy ext-write [OPTIONS] PHY EREG VALUE\n"},
		{{"--json", "mib", "show", "--help"},
		 "Usage: qn7360ctl mib show [OPTIONS] [PORT...]\n"},
		{{"wol", "--help"}, "Usage: qn7360ctl wol [OPTIONS] SUBCOMMAND\n"},
	};
	for (const Case &c : cases) {
		Outcome r = ctl(c.args);

		EXPECT_EQ(r.code, 0) << r;
		// Only the usage line is looked for, so descriptions can be reworded without touching this
		// test. Argument names and their order cannot.
		EXPECT_NE(r.out.find(c.usage), std::string::npos) << r;
	}
	// Asking for help must not touch the switch, even for commands that would read or write it.
	EXPECT_TRUE(board.accesses().empty());
}

/*
 * Every hexadecimal argument takes its number with or without 0x, as the
 * driver's commands do, and its help says so; decimal ones say decimal.
 */
TEST_F(CtlCommandLine, HexArgumentsTakeAPrefixAndTheHelpSaysWhichAreHex)
{
	// The indexes count from the start of args, with the two command words included, so the first
	// operand is number 2. In "phy write 1 4 1e1" the PHY is decimal and left out, which gives {3,
	// 4}.
	struct Case {
		std::vector<std::string> args;
		std::vector<std::size_t> hex; /* indexes of the hex ones */
	};
	const Case cases[] = {
		{{"reg", "read", "80100"}, {2}},
		{{"reg", "write", "90000", "a5"}, {2, 3}},
		{{"reg", "dump", "80100", "2"}, {2}},
		{{"phy", "read", "1", "2"}, {3}},
		{{"phy", "write", "1", "4", "1e1"}, {3, 4}},
		{{"phy", "ext-read", "1", "1a"}, {3}},
		{{"phy", "ext-write", "1", "1a", "5"}, {3, 4}},
	};

	for (const Case &c : cases) {
		std::vector<std::string> prefixed = c.args;
		// The first two words name the command, and --help is added to them further down.
		std::vector<std::string> help(c.args.begin(), c.args.begin() + 2);

		SCOPED_TRACE(c.args[0] + " " + c.args[1]);
		for (std::size_t i : c.hex)
			prefixed[i] = "0x" + prefixed[i];
		// The access log is emptied before each of the two runs, so that each list holds the
		// accesses of one run only and the two can be compared.
		board.clear_sim_log();
		Outcome plain = ctl(c.args);
		auto plain_accesses = accesses();
		board.clear_sim_log();
		// Equal output alone would not do, since a write prints little that depends on its
		// operands. The access list compared next shows that the same registers were reached.
		EXPECT_EQ(ctl(prefixed), plain);
		EXPECT_EQ(accesses(), plain_accesses);
		// Guards against both forms being refused alike, which would satisfy the two comparisons
		// above.
		EXPECT_EQ(plain.code, 0) << plain;

		help.push_back("--help");
		std::string text = ctl(help).out;
		std::size_t hex_args = 0, dec_args = 0;
		// Walks through the hexadecimal operands in the help text. The assignment in the condition
		// moves to the next match, and at++ steps off it so that the same one is not found again.
		for (std::size_t at = 0;
		     (at = text.find(" HEX REQUIRED ", at)) != std::string::npos;
		     at++) {
			hex_args++;
			EXPECT_NE(text.find("hexadecimal (0x optional)", at),
				  std::string::npos);
		}
		for (std::size_t at = 0;
		     (at = text.find(" DEC REQUIRED ", at)) != std::string::npos;
		     at++) {
			dec_args++;
			EXPECT_NE(text.find(", decimal", at), std::string::npos);
		}
		EXPECT_EQ(hex_args, c.hex.size()) << text;
		// Taking off the two command words leaves the operands, and each must be marked either HEX
		// or DEC. For "phy write 1 4 1e1" that is 2 + 1 = 5 - 2. An operand added with neither
		// mark fails here.
		EXPECT_EQ(hex_args + dec_args, c.args.size() - 2) << text;
	}
	// The text is matched across a line break, so wrapping the top-level help differently breaks
	// this check even when the words stay the same.
	EXPECT_NE(ctl({"--help"})
			  .out.find("are hexadecimal (0x optional); "
				    "PHY addresses, ports and\ncounts "
				    "are decimal."),
		  std::string::npos);
}

/*
 * The tool's, the library's and the loaded driver's, read from a sysfs of
 * the test's own: the version file as the kernel writes it, a module
 * without one, and no module at all.
 */
TEST_F(CtlCommandLine, VersionIsTheToolsTheLibrarysAndTheLoadedDrivers)
{
	// The two lines that stay the same in all the cases below. The tool's version is a macro fixed
	// at compile time, while the library's is asked for at run time.
	const std::string tool = "qn7360ctl " QN7360_VERSION "\n"
				 "libqn7360 " +
				 std::string(qn7360_version()) + "\n";
	// The process id keeps test processes that run at the same time out of each other's directory.
	// Nothing is created yet, because the first case needs the module's directory to be absent.
	auto root = std::filesystem::temp_directory_path() /
		    ("qn7360ctl-sys-" + std::to_string(::getpid()));
	auto module = root / "module" / "qn_smi_mib_rw";
	HostSystem sys;

	sys.sys = root.string();
	EXPECT_EQ(ctl({"--version"}, sys),
		  ok(tool + "qn_smi_mib_rw not loaded\n"));

	// The directory alone makes the module count as loaded. Without a version file the tool
	// reports the path and the system's reason, and still exits with 0.
	std::filesystem::create_directories(module);
	EXPECT_EQ(ctl({"--version"}, sys),
		  ok(tool + "qn_smi_mib_rw loaded, version unknown (" +
		     module.string() + "/version: No such file or directory)\n"));

	// The stream is a temporary that closes at the end of this statement, so the text is in the
	// file before the tool reads it. Its newline must not turn into an empty line in the output.
	std::ofstream(module / "version") << "1.0.0+0123abc\n";
	EXPECT_EQ(ctl({"--version"}, sys),
		  ok(tool + "qn_smi_mib_rw 1.0.0+0123abc\n"));
	// After a command, --version takes the place of running it: status adds nothing to the output
	// and, as the last check shows, reads no register.
	EXPECT_EQ(ctl({"status", "--version"}, sys),
		  ok(tool + "qn_smi_mib_rw 1.0.0+0123abc\n"));
	EXPECT_EQ(ctl({"--json", "--version"}, sys),
		  ok(tool + "qn_smi_mib_rw 1.0.0+0123abc\n"));
	std::filesystem::remove_all(root);
	EXPECT_TRUE(board.accesses().empty());
}

TEST_F(CtlCommandLine, SaysWhenTheOperatorIsNotRoot)
{
	const qnhost::Cred user = qnhost::Cred::user();

	// The two calls take different ways in, the device node and the proc file, and the message has
	// to name the one that refused.
	EXPECT_EQ(ctl({"reg", "read", "80100"}, user),
		  failed("/dev/qn7360: Permission denied: its owner and group "
			 "may use it, no one else"));
	EXPECT_EQ(ctl({"mib", "clear"}, user),
		  failed("/proc/mib: Permission denied: its owner and group may "
			 "use it, no one else"));
}

/*
 * A monitoring user: the node opens, but the task lacks CAP_NET_ADMIN.
 * Everything that only looks works; everything that changes the switch is
 * refused by the driver with nothing on the bus, and the tool says what is
 * missing (also for the PHY writes, whose EPERM is also the busy time-out).
 */
TEST_F(CtlCommandLine, SaysWhenChangesNeedCapNetAdmin)
{
	const std::vector<std::vector<std::string>> reads = {
		{"status"},
		{"hwcheck"},
		{"reg", "read", "80100"},
		{"reg", "dump", "80100", "2"},
		{"phy", "read", "1", "2"},
		{"phy", "ext-read", "1", "1a"},
		{"phy", "show", "1"},
		{"mib", "show", "0"},
		{"link", "status", "2"},
		{"power", "status"},
		{"wol", "status"},
	};
	// The common tail of the messages. What comes before it differs by command, and set-bits is
	// reported as a batch because that is how it is sent.
	const std::string refused =
		"Operation not permitted: changing the switch needs CAP_NET_ADMIN";
	const std::vector<std::pair<std::vector<std::string>, std::string>> changes = {
		{{"reg", "write", "80004", "5"},
		 "switch register write refused: " + refused},
		{{"reg", "set-bits", "80004", "2"}, "batch refused: " + refused},
		{{"phy", "write", "1", "0", "1140"},
		 "PHY register write refused: " + refused},
		{{"phy", "ext-write", "1", "1b", "1"},
		 "PHY extended register write refused: " + refused},
		{{"mib", "clear"}, "/proc/mib: " + refused},
		{{"wol", "disable"}, "WOL disable refused: " + refused},
		/* the refusal's errno is also the number all ones would be */
		{{"wol", "clear"}, "WOL clear refused: " + refused},
		{{"power", "off"}, "power control refused: " + refused},
		{{"link", "down", "2"}, "link down refused: " + refused},
		{{"intr", "clear"}, "interrupt read-clear refused: " + refused},
	};
	// Takes the capability away for the rest of this scope, so both loops and the final check run
	// without it.
	qnhost::WithoutCapability monitor(CAP_NET_ADMIN);

	start_counting();
	for (const auto &args : reads) {
		Outcome r = ctl(args);

		// Standard error is checked as well as the exit status, so a read that works but prints a
		// warning about the missing capability fails too.
		EXPECT_EQ(r.code, 0) << ::testing::PrintToString(args) << r;
		EXPECT_EQ(r.err, "") << ::testing::PrintToString(args);
	}
	// The reads above left frames of their own on the bus, which would make the first check for an
	// empty list fail.
	board.clear_sim_log();
	for (const auto &[args, message] : changes) {
		EXPECT_EQ(ctl(args), failed(message))
			<< ::testing::PrintToString(args);
		// Checked after each command rather than once at the end, so that a failure names the
		// command that got through.
		EXPECT_TRUE(board.frames().empty())
			<< ::testing::PrintToString(args);
	}
	// The power line is looked at separately from the bus frames: it must still be high after the
	// refused "power off".
	EXPECT_EQ(board.power_line().value, 1);
}

TEST_F(CtlCommandLine, SaysWhenTheDeviceIsNotThere)
{
	// The driver is loaded here and only the path is wrong. The hint about the module comes with
	// the missing file, and the message names the path given and not the default one.
	EXPECT_EQ(ctl({"--device", "/dev/qn7361", "hwcheck"}),
		  failed("/dev/qn7361: No such file or directory: is the "
			 "qn_smi_mib_rw module loaded?"));
}

TEST_F(CtlCommandLine, SaysWhenTheModuleIsNotLoaded)
{
	// Asserted, because with the module still loaded the expectations below would say nothing
	// about its absence.
	ASSERT_EQ(board.unload(), 0);

	// The three commands go through the device node, the proc file and a module parameter in
	// sysfs. Each has to turn its own missing file into the same question about the module.
	EXPECT_EQ(ctl({"status"}),
		  failed("/dev/qn7360: No such file or directory: is the "
			 "qn_smi_mib_rw module loaded?"));
	EXPECT_EQ(ctl({"mib", "enable"}),
		  failed("/proc/mib: No such file or directory: is the "
			 "qn_smi_mib_rw module loaded?"));
	EXPECT_EQ(ctl({"wol", "status"}),
		  failed("/sys/module/qn_smi_mib_rw/parameters/wol_action: No "
			 "such file or directory: is the qn_smi_mib_rw module "
			 "loaded?"));
}

}  // namespace
}  // namespace qn7360ctl_test
