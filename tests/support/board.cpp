// SPDX-License-Identifier: GPL-2.0-only
/*
 * The standard test fixture: building the board, and its accessors.
 */
#include "tests/support/board.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

namespace qntest {
namespace {

// The environment wins over the path built in at compile time, and a variable set to an empty
// string counts as unset. With neither source the result is empty, which the constructor accepts
// and load() later turns into a test failure.
std::string default_module_path()
{
	if (const char *env = std::getenv("QN_MODULE_PATH"); env && *env)
		return env;
#ifdef QN_MODULE_PATH
	return QN_MODULE_PATH;
#else
	return {};
#endif
}

}  // namespace

// Sets up the simulated world around the module without loading it; a test does that with load().
// The reset of the world comes first because the lock rules, GPIO lines, tree node and devices
// below are all set up after it.
Board::Board(BoardOptions opts)
	: opts_(std::move(opts)), sim_(std::make_unique<qn_sim>())
{
	qnhost::reset_world();
	/*
	 * The module's parameter lock and the power lock are never held
	 * with the text interface's lock; power control takes no register
	 * lock, but WOL takes them under the parameter lock.
	 */
	qnhost::set_lock_order({"qn7360_read_mutex", "param_lock",
				"qn7360_power_mutex", "smi_reg_mutex",
				"mdio_lock"});
	qnhost::require_outer_lock("mdio_lock", "smi_reg_mutex");
	qn_sim_init(sim_.get());

	/* undriven, the lines sit high: the model starts powered, out of reset */
	qnhost::gpio_add_chip(kGpioChip, 8, 1, opts_.gpio_can_sleep);
	// The raw level goes to the model unchanged. The callback captures this and takes sim_mu_, the
	// lock the MDIO callbacks also hold, so a line change cannot land in the middle of a frame.
	qnhost::gpio_set_observer(kGpioChip, kResetLine,
				  [this](const qnhost::GpioEvent &e) {
					  std::lock_guard<std::mutex> g(sim_mu_);

					  qn_sim_set_reset(sim_.get(), e.raw);
				  });
	qnhost::gpio_set_observer(kGpioChip, kPowerLine,
				  [this](const qnhost::GpioEvent &e) {
					  std::lock_guard<std::mutex> g(sim_mu_);

					  qn_sim_set_power(sim_.get(), e.raw);
				  });

	// add_bus() registers the bus only when np_ is set, so without this node a bus may be built
	// but is not registered.
	if (opts_.dt_node) {
		np_ = qnhost::dt_add_node("/mdio-gpio", {"virtual,mdio-gpio"});
		if (opts_.reset_gpio)
			qnhost::dt_set_gpio(np_, "rst-gpios", kGpioChip,
					    kResetLine);
		if (opts_.power_gpio)
			qnhost::dt_set_gpio(np_, "power-gpios", kGpioChip,
					    kPowerLine);
	}

	registrar_ = std::make_unique<qnhost::TestModule>("of_mdio");
	/* its exit runs as a driver's remove does: under the device lock */
	bus_driver_ = std::make_unique<qnhost::TestModule>("mdio_gpio", [this] {
		device_lock(&bus_parent_);
		// The flag is cleared only when unregistering succeeds. A bus already gone is therefore
		// not unregistered twice, and after a failure the destructor tries again.
		if (bus_registered_ && qnhost::mdio_unregister(bus_.get()) == 0)
			bus_registered_ = false;
		bus_parent_.driver = nullptr;
		device_unlock(&bus_parent_);
	});
	bus_parent_driver_.name = "mdio-gpio";
	if (opts_.bus_owner != BusOwner::built_in)
		bus_parent_driver_.owner = bus_driver_->mod();
	bus_parent_.bus = qnhost::bus_type_get("platform");
	// The parent is bound before add_bus() so that the bus is registered under a device that
	// already has its driver.
	qnhost::device_bind(&bus_parent_, &bus_parent_driver_);
	if (opts_.bus)
		add_bus();

	if (opts_.eth0)
		qnhost::netdev_add("eth0", opts_.mac);

	// A path from the options comes first; null and empty both fall back to default_module_path().
	std::string path = opts_.module_path && *opts_.module_path ?
				   opts_.module_path :
				   default_module_path();

	module_ = std::make_unique<qnhost::Module>(std::move(path));
}

Board::~Board()
{
	/* the driver first: it holds references on everything below */
	module_.reset();
	if (bus_registered_ && qnhost::mdio_unregister(bus_.get()) == 0)
		bus_registered_ = false;
	bus_driver_.reset();
	registrar_.reset();
}

/*
 * A fresh bus for every binding of the bus driver, as mdio-gpio allocates
 * one in each probe; the ones before stay allocated, since the driver may
 * still hold a reference on them.
 */
void Board::add_bus()
{
	if (bus_)
		retired_.push_back(std::move(bus_));
	bus_ = std::make_unique<struct mii_bus>();
	ctrl_ = std::make_unique<BusCtrl>();
	// mdio_read() and mdio_write() are handed only the bus, so they find their way back to this
	// object through priv and this pointer.
	ctrl_->board = this;
	// The owner and the parent are chosen separately: no_parent sets neither, and built_in sets a
	// parent but no owner.
	if (opts_.bus_owner == BusOwner::module)
		bus_->owner = bus_driver_->mod();
	if (opts_.bus_owner == BusOwner::registrar)
		bus_->owner = registrar_->mod();
	if (opts_.bus_owner != BusOwner::no_parent)
		bus_->parent = &bus_parent_;
	bus_->name = "gpio-mdio";
	std::snprintf(bus_->id, sizeof(bus_->id), "gpio-0");
	bus_->priv = ctrl_.get();
	bus_->read = mdio_read;
	bus_->write = mdio_write;
	if (np_)
		bus_registered_ = qnhost::mdio_register(bus_.get(), np_) == 0;
}

/* the bus driver's remove: the bus unregistered and its state freed */
void Board::remove_bus()
{
	if (bus_registered_ && qnhost::mdio_remove(bus_.get()) == 0)
		bus_registered_ = false;
	// The bus object outlives this state, and its priv is not cleared, so no transfer may go
	// through the old bus from here on.
	ctrl_.reset();
}

void Board::unbind_bus_driver()
{
	qnhost::device_unbind(&bus_parent_, [this] { remove_bus(); });
}

void Board::remove_bus_parent()
{
	qnhost::device_remove(&bus_parent_, [this] { remove_bus(); });
}

void Board::rebind_bus_driver()
{
	// Does by hand what a probe would: the driver pointer is set and the new bus added under one
	// hold of the device lock.
	device_lock(&bus_parent_);
	bus_parent_.driver = &bus_parent_driver_;
	add_bus();
	device_unlock(&bus_parent_);
}

int Board::mdio_read(struct mii_bus *bus, int addr, int regnum)
{
	auto *b = static_cast<BusCtrl *>(bus->priv)->board;
	std::lock_guard<std::mutex> g(b->sim_mu_);

	return qn_sim_mdio_read(b->sim_.get(), addr, regnum);
}

int Board::mdio_write(struct mii_bus *bus, int addr, int regnum, u16 val)
{
	auto *b = static_cast<BusCtrl *>(bus->priv)->board;
	std::lock_guard<std::mutex> g(b->sim_mu_);

	return qn_sim_mdio_write(b->sim_.get(), addr, regnum, val);
}

// Only an empty path, -ENOENT and -ENOEXEC fail the test here. Any other error is just returned,
// so a test can expect a load to be refused and check the code.
int Board::load(std::string_view args)
{
	if (module_->path().empty()) {
		ADD_FAILURE() << "no module image: set BoardOptions::module_path "
				 "or QN_MODULE_PATH";
		return -ENOENT;
	}

	int err = module_->load(args);

	if (err == -ENOENT || err == -ENOEXEC)
		ADD_FAILURE() << "cannot load " << module_->path() << ": "
			      << module_->error();
	return err;
}

int Board::unload()
{
	return module_->unload();
}

bool Board::loaded() const
{
	return module_->loaded();
}

std::string Board::module_name() const
{
	// While nothing is loaded the fixed name is used, so param_read() and param_write() can still
	// be called before load() or after unload().
	return module_->loaded() ? module_->name() : std::string(kModuleName);
}

long Board::param_write(std::string_view name, std::string_view text,
			qnhost::Cred cred)
{
	return qnhost::param_write(module_name(), name, text, cred);
}

qnhost::ParamRead Board::param_read(std::string_view name, qnhost::Cred cred)
{
	return qnhost::param_read(module_name(), name, cred);
}

std::uint32_t Board::peek(std::uint32_t addr)
{
	return sim([addr](qn_sim &s) { return qn_sim_peek(&s, addr); });
}

bool Board::inject_magic_packet(const std::array<std::uint8_t, 6> &mac)
{
	std::array<std::uint8_t, 128> pkt{};
	std::size_t len = qn_sim_build_magic_packet(pkt.data(), pkt.size(),
						    mac.data());

	// True only when the model returns exactly 1 for the packet; any other result counts as not
	// accepted.
	return sim([&](qn_sim &s) {
		       return qn_sim_inject_packet(&s, pkt.data(), len);
	       }) == 1;
}

void Board::poke(std::uint32_t addr, std::uint32_t val)
{
	sim([addr, val](qn_sim &s) { qn_sim_poke(&s, addr, val); });
}

bool Board::answering()
{
	return sim([](qn_sim &s) { return qn_sim_answering(&s) != 0; });
}

std::vector<qnsw::Frame> Board::frames()
{
	return sim([](qn_sim &s) {
		std::vector<qnsw::Frame> out;
		unsigned long n = qn_sim_frame_total(&s);

		// An index for which the model returns no frame is skipped, so the result can be shorter
		// than the total.
		for (unsigned long i = 0; i < n; i++)
			if (const qn_sim_frame *f = qn_sim_frame_at(&s, i))
				out.push_back({f->write != 0, f->phy, f->reg,
					       f->val, f->flags});
		return out;
	});
}

std::vector<qnsw::Access> Board::accesses()
{
	// Decoded from the frames, not taken from the model's own access log, so the result depends on
	// what frames() still returns.
	return qnsw::decode(frames());
}

void Board::clear_sim_log()
{
	sim([](qn_sim &s) { qn_sim_clear_log(&s); });
}

qnhost::GpioState Board::reset_line() const
{
	return qnhost::gpio_state(kGpioChip, kResetLine);
}

qnhost::GpioState Board::power_line() const
{
	return qnhost::gpio_state(kGpioChip, kPowerLine);
}

std::vector<qnhost::GpioEvent> Board::reset_history() const
{
	return qnhost::gpio_history(kGpioChip, kResetLine);
}

std::vector<qnhost::GpioEvent> Board::power_history() const
{
	return qnhost::gpio_history(kGpioChip, kPowerLine);
}

std::vector<qnhost::LogRecord> Board::log(std::size_t first) const
{
	std::vector<qnhost::LogRecord> all = qnhost::log();

	// first is an index into the whole log: with 10 records, 7 gives the last three and 10 gives
	// none. Without this check a larger value would form an iterator past the end.
	if (first >= all.size())
		return {};
	return {all.begin() + static_cast<std::ptrdiff_t>(first), all.end()};
}

// Violations are reported in any state, all in one failure. Leaks are checked only once the module
// is unloaded, since a loaded one may rightly hold resources; call this after unload() to get both
// checks.
void Board::expect_clean() const
{
	std::vector<qnhost::Violation> v = qnhost::violations();

	if (!v.empty()) {
		std::string text;

		for (const qnhost::Violation &x : v)
			text += "\n  " + qnhost::to_string(x);
		ADD_FAILURE() << v.size() << " violation(s):" << text;
	}
	if (loaded())
		return;

	std::vector<std::string> held = qnhost::leaks();

	if (!held.empty()) {
		std::string text;

		for (const std::string &l : held)
			text += "\n  " + l;
		ADD_FAILURE() << "left held after unload:" << text;
	}
}

}  // namespace qntest
