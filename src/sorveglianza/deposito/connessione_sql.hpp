// The seam between the one body of SQL and the two databases: a statement with bound
// parameters, its rows read by column, and the few words in which the two dialects differ.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace zorarezo::sorveglianza {

using parametro = std::variant<std::monostate, std::int64_t, double, std::string>;

class rigaSQL {
  public:
    virtual ~rigaSQL() = default;
    virtual bool nullo(int colonna) const = 0;
    virtual std::int64_t intero(int colonna) const = 0;
    virtual double reale(int colonna) const = 0;
    virtual std::string testo(int colonna) const = 0;
};

// Which database: the schema's history spells its types in each one's words.
enum class motore { sqlite, postgres };

struct dialetto {
    motore m;
    std::string_view inizioScrittura;   // a transaction that writes, serialised with others
    std::string_view bloccoMigrazione;  // run after it when migrating; empty when none
    char segnaposto;                    // '?' or '$', followed by the parameter's number
};

class connessioneSQL {
  public:
    virtual ~connessioneSQL() = default;
    virtual const dialetto& lingua() const = 0;
    // One statement. The error text when it failed.
    virtual std::optional<std::string> esegui(
        std::string_view sql, std::span<const parametro> parametri = {},
        const std::function<void(const rigaSQL&)>& perRiga = {}) = 0;
};

}  // namespace zorarezo::sorveglianza
