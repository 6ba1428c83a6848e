// SPDX-License-Identifier: GPL-2.0-only
/*
 * The driver's trace events, read back through tracefs as trace-cmd would:
 * with the qn7360 system enabled, the hardware check, one batch and one
 * PHY read leave one qn7360_reg record per register access, field for
 * field the access the fixture saw, one qn7360_phy record per PHY
 * transaction and one qn7360_batch record; with the system off, none.
 */
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "fixture.h"

namespace qnboard {
namespace {

constexpr SysResult kOk = { 0, 0 };

struct Record {
	std::string event;
	/* "read" or "write" where the event has one */
	std::string op;
	std::map<std::string, std::string> fields;
};

bool is_dir(const std::string &path)
{
	struct stat st;

	return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

/* tracefs, mounted where the kernel expects it if nobody has */
std::string tracefs()
{
	for (const char *dir :
	     { "/sys/kernel/tracing", "/sys/kernel/debug/tracing" })
		if (is_dir(std::string(dir) + "/events"))
			return dir;
	if (mount("nodev", "/sys/kernel/tracing", "tracefs", 0, nullptr) == 0)
		return "/sys/kernel/tracing";
	return "";
}

/*
 * One line of the trace file: "  task-123  [001] .....  12.345: qn7360_reg:
 * read addr=0x00080100 val=0x000007fa err=0"
 */
std::vector<Record> parse(const std::string &text)
{
	std::vector<Record> out;
	std::istringstream in(text);
	std::string line;

	while (std::getline(in, line)) {
		size_t at = line.find(": qn7360_");

		if (line.empty() || line[0] == '#' || at == std::string::npos)
			continue;
		std::istringstream words(line.substr(at + 2));
		Record r;
		std::string w;

		words >> r.event;
		r.event.pop_back(); /* its ':' */
		while (words >> w) {
			size_t eq = w.find('=');

			if (eq == std::string::npos)
				r.op = w;
			else
				r.fields[w.substr(0, eq)] = w.substr(eq + 1);
		}
		out.push_back(r);
	}
	return out;
}

uint32_t number(const Record &r, const std::string &field)
{
	return static_cast<uint32_t>(std::stoul(r.fields.at(field), nullptr, 0));
}

class Trace : public BoardTest {
protected:
	void SetUp() override
	{
		BoardTest::SetUp();
		dir_ = tracefs();
		if (dir_.empty() || !is_dir(dir_ + "/events/qn7360"))
			GTEST_SKIP() << "no tracefs with the qn7360 events";
		ctl("tracing_on", "0");
		clear();
		ctl("events/qn7360/enable", "1");
		ctl("tracing_on", "1");
		sim.clear_log();
	}

	void TearDown() override
	{
		if (!dir_.empty()) {
			write_file(dir_ + "/events/qn7360/enable", "0");
			write_file(dir_ + "/tracing_on", "1");
		}
		BoardTest::TearDown();
	}

	void ctl(const std::string &file, const std::string &text)
	{
		ASSERT_EQ(write_file(dir_ + "/" + file, text).err, 0) << file;
	}

	/* as "echo > trace": the file opened for truncation empties the buffer */
	void clear()
	{
		Fd fd(open((dir_ + "/trace").c_str(),
			   O_WRONLY | O_TRUNC | O_CLOEXEC));

		ASSERT_TRUE(fd.ok()) << "trace: " << errno;
	}

	/* tracing stops, so that the records and the fixture's log agree */
	std::vector<Record> records()
	{
		write_file(dir_ + "/tracing_on", "0");
		return parse(read_file(dir_ + "/trace"));
	}

	static std::vector<Record> only(const std::vector<Record> &all,
					const std::string &event)
	{
		std::vector<Record> out;

		for (const Record &r : all)
			if (r.event == event)
				out.push_back(r);
		return out;
	}

	std::string dir_;
};

TEST_F(Trace, RecordsAreTheAccessesTheFixtureSaw)
{
	Device dev;
	qn7360_phy_arg rd = { 1, 2, 0 };
	std::vector<qn7360_batch_op> ops(3);

	ops[0].op = QN7360_OP_SWITCH_READ;
	ops[0].reg = kHwCheck;
	ops[1].op = QN7360_OP_SWITCH_WRITE;
	ops[1].reg = 0x90040;
	ops[1].val = 0x5a5a;
	ops[2].op = QN7360_OP_PHY_READ;
	ops[2].phy_addr = 1;
	ops[2].reg = 2;
	qn7360_batch b{};
	b.ops = reinterpret_cast<uintptr_t>(ops.data());
	b.count = 3;

	ASSERT_EQ(dev.ioctl(QN7360_IOC_HW_CHECK), kOk);
	ASSERT_EQ(dev.ioctl(QN7360_IOC_BATCH, &b), kOk);
	ASSERT_EQ(dev.ioctl(QN7360_IOC_PHY_READ, &rd), kOk);
	const std::vector<Record> all = records();

	std::vector<Access> traced;
	for (const Record &r : only(all, "qn7360_reg")) {
		traced.push_back({ r.op == "write", number(r, "addr"),
				   number(r, "val"), 0 });
		EXPECT_EQ(r.fields.at("err"), "0");
	}
	EXPECT_EQ(traced, sim.accesses());
	/* the hardware check, a read and a write, two five-access reads */
	EXPECT_EQ(traced.size(), 1u + 2 + 5 + 5);

	const std::vector<Record> phy = only(all, "qn7360_phy");
	ASSERT_EQ(phy.size(), 2u);
	for (const Record &r : phy) {
		EXPECT_EQ(r.op, "read");
		EXPECT_EQ(number(r, "phy"), 1u);
		EXPECT_EQ(number(r, "reg"), 2u);
		EXPECT_EQ(number(r, "val"), 0x7360u);
		EXPECT_EQ(r.fields.at("result"), "0");
		EXPECT_EQ(r.fields.at("polls"), "1");
	}

	const std::vector<Record> batch = only(all, "qn7360_batch");
	ASSERT_EQ(batch.size(), 1u);
	EXPECT_EQ(batch[0].fields,
		  (std::map<std::string, std::string>{ { "count", "3" },
						       { "failed", "3" },
						       { "result", "0" } }));
}

/* a power-on through pwr_ctrl: the line changes, as the fixture saw them */
TEST_F(Trace, LineRecordsAreTheLevelsTheSwitchSaw)
{
	const long falls = sim.state().at("reset_falls");

	ASSERT_EQ(set_param("pwr_ctrl", "1\n").err, 0);
	std::vector<std::string> lines;
	for (const Record &r : only(records(), "qn7360_line"))
		for (const auto &[name, value] : r.fields)
			lines.push_back(name + "=" + value);
	EXPECT_EQ(lines,
		  (std::vector<std::string>{ "power=1", "reset=0", "reset=1" }));
	EXPECT_EQ(sim.state().at("reset_falls"), falls + 1);
}

TEST_F(Trace, NothingIsRecordedWhileTheSystemIsOff)
{
	Device dev;

	ctl("events/qn7360/enable", "0");
	ASSERT_EQ(dev.ioctl(QN7360_IOC_HW_CHECK), kOk);
	EXPECT_TRUE(records().empty());
	EXPECT_EQ(sim.accesses().size(), 1u);
}

} // namespace
} // namespace qnboard
