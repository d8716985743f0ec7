// Five-field schedules, "minute hour day-of-month month day-of-week", each field a list of
// numbers, ranges (1-5) and steps (*/15, 10-40/10); day of week 0 or 7 is Sunday. As is
// usual for these, when both day fields are restricted a day matching either one counts.
#pragma once

#include <bitset>
#include <string>
#include <string_view>
#include <variant>

namespace zorarezo::sorveglianza {

struct espressioneCron {
    std::bitset<60> minuti;
    std::bitset<24> ore;
    std::bitset<32> giorni;  // 1–31
    std::bitset<13> mesi;    // 1–12
    std::bitset<7> settimana;
    bool giorniTutti = true;  // the field was "*"
    bool settimanaTutta = true;
    std::string testo;

    friend bool operator==(const espressioneCron&, const espressioneCron&) = default;
};

struct erroreCron {
    std::string messaggio;
};

std::variant<espressioneCron, erroreCron> leggiCron(std::string_view testo);

// Whether the day matches the three day fields; mese 1–12, giornoSettimana 0 = Sunday.
bool giornoAmmesso(const espressioneCron& e, int mese, int giorno, int giornoSettimana);

}  // namespace zorarezo::sorveglianza
