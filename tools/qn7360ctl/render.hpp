/* SPDX-License-Identifier: GPL-2.0-only */
/*
 * How each kind of result is shown: a table for people, a JSON document for
 * scripts.  One function pair per kind; both see the same decoded result.
 */
#ifndef QN7360CTL_RENDER_HPP
#define QN7360CTL_RENDER_HPP

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "batch.hpp"
#include "switch.hpp"

namespace qn7360ctl {

using Json = nlohmann::ordered_json;

enum class Align { left, right };

/*
 * Columns two spaces apart, each as wide as its widest cell; no trailing
 * blanks.  align may be shorter than head: missing columns align left.
 */
std::string render_table(const std::vector<std::string> &head,
			 const std::vector<std::vector<std::string>> &rows,
			 const std::vector<Align> &align = {});

std::string mac_text(const Mac &mac);

std::string table(const std::vector<RegValue> &regs);
Json json(const std::vector<RegValue> &regs);

std::string table(const RegUpdate &u);
Json json(const RegUpdate &u);

std::string table(const BatchReport &b);
Json json(const BatchReport &b);

std::string table(const PhyValue &v);
Json json(const PhyValue &v);

std::string table(const PhyReport &r);
Json json(const PhyReport &r);

/* one column per port, in blocks that fit width columns */
std::string table(const std::vector<MibPort> &ports, std::size_t width = 80);
Json json(const std::vector<MibPort> &ports);
/* mib show's document: the ports, and whether the switch counts */
Json mib_json(const std::vector<MibPort> &ports, bool counting);
std::string prometheus(const std::vector<MibPort> &ports);
/* the gauge that says whether the switch's samples beside it are there */
std::string prometheus_up(bool up);

std::string table(const WolStatus &w);
Json json(const WolStatus &w);

std::string table(const WolClear &w);
Json json(const WolClear &w);

/*
 * rearmed: nullopt for a command that does not re-arm, -1 for a power-on
 * that left WOL alone, else the wol_action value it re-armed for.
 */
std::string power_table(bool on, std::optional<int> rearmed = std::nullopt);
Json power_json(bool on, std::optional<int> rearmed = std::nullopt);

std::string table(const std::vector<LinkState> &links);
Json json(const std::vector<LinkState> &links);

std::string table(const HwCheck &hw);
Json json(const HwCheck &hw);

std::string table(const Status &s);
Json json(const Status &s);

}  // namespace qn7360ctl

#endif
