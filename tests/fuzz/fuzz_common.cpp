// SPDX-License-Identifier: GPL-2.0-only
/*
 * The fuzz targets' shared entry, board, per-input set-up and checks, and
 * the reference verdict on a command text.
 */
#include "tests/fuzz/fuzz_common.hpp"

#include <dlfcn.h>

#include <memory>

namespace qnfuzz {

/*
 * Never destroyed: libFuzzer ends the run with exit(), by which time the
 * host kernel's per-thread lock records are already gone, so unloading the
 * driver then would use them after their end.  The board simply stays, as
 * a machine switched off with the driver loaded.
 */
World &world()
{
	static World *w = std::make_unique<World>().release();

	return *w;
}

void init_world(const char *debug_arg)
{
	World &w = world();
	int err = w.board.load(debug_arg);

	check(err == 0, "driver did not load: " + std::to_string(err) + " " +
				w.board.module().error());

	void *h = dlopen(w.board.module().path().c_str(), RTLD_NOW | RTLD_NOLOAD);

	check(h != nullptr, "loaded image not found");
	w.smi_reg_mutex = static_cast<struct mutex *>(dlsym(h, "smi_reg_mutex"));
	w.read_mutex = static_cast<struct mutex *>(dlsym(h, "qn7360_read_mutex"));
	dlclose(h);
	check(w.smi_reg_mutex && w.read_mutex, "driver's mutexes not found");
	check(qnhost::violations().empty(), "violations at load");
}

void begin_input(bool busy_phys)
{
	qntest::Board &b = world().board;

	qnhost::clear_faults();
	b.sim([](qn_sim &s) {
		qn_sim_set_busy_polls(&s, 0);
		qn_sim_fail_frames(&s, 0, 0, 0, 0);
		qn_sim_fail_frames(&s, 1, 0, 0, 0);
	});
	/* an earlier input may have switched the power off */
	if (b.power_line().value == 0)
		check(b.param_write("pwr_ctrl", "1\n") == 2, "power back on");
	if (busy_phys)
		b.sim([](qn_sim &s) {
			qn_sim_set_busy_polls(&s, QN_SIM_BUSY_FOREVER);
		});
	b.clear_sim_log();
	qnhost::clear_log();
}

void end_input()
{
	World &w = world();

	for (const qnhost::Violation &v : qnhost::violations())
		finding("violation: " + qnhost::to_string(v));
	check(!mutex_is_locked(w.smi_reg_mutex), "smi_reg_mutex left locked");
	check(!mutex_is_locked(w.read_mutex), "qn7360_read_mutex left locked");
	check(!mutex_is_locked(&w.board.bus()->mdio_lock),
	      "mdio_lock left locked");
	check(qnhost::counts().open_files == 0, "a file left open");
}

std::size_t frames_seen()
{
	return world().board.frames().size();
}

std::vector<std::string> log_lines()
{
	std::vector<std::string> out;

	for (const qnhost::LogRecord &r : qnhost::log())
		out.push_back(r.text);
	return out;
}

Verdict judge(std::string_view text)
{
	std::vector<std::string_view> tok;

	text = text.substr(0, text.find('\0'));
	for (;;) {
		std::size_t sp = text.find(' ');

		tok.push_back(text.substr(0, sp));
		if (sp == std::string_view::npos)
			break;
		text.remove_prefix(sp + 1);
	}

	auto has = [&](std::size_t n) { return tok.size() >= n; };

	if (tok[0] == "read")
		return {has(2), true};
	if (tok[0] == "write")
		return {has(3), false};
	if (tok[0] != "intphy" || !has(2))
		return {false, false};
	if (tok[1] == "read" || tok[1] == "extread")
		return {has(4), true};
	if (tok[1] == "write" || tok[1] == "extwrite")
		return {has(5), false};
	return {false, false};
}

}  // namespace qnfuzz

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
	qnfuzz::init_world();
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
	if (!qnfuzz::one_input(data, size))
		return -1;
	qnfuzz::end_input();
	return 0;
}
