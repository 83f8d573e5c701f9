/*
 * Keeps pairs of English and Turkish texts in a compile-time table, whose span stays valid for the
 * whole run.
 */
#include "store/TextTable.h"

#include <array>

namespace L10n {

namespace {

constexpr std::array table{
    Row{"Idle", "Boşta"},
    Row{"Working", "Çalışıyor"},
    Row{"Waiting for you", "Seni bekliyor"},
    Row{"Done", "Bitti"},
    Row{"Error", "Hata"},
    Row{"Session", "Oturum"},
};

} // namespace

std::span<const Row> rows()
{
    return table;
}

} // namespace L10n
