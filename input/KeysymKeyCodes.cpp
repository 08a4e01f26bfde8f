#include "input/EventFilter.h"

#include <algorithm>
#include <iterator>

namespace
{
struct KeysymKeyCode
{
  quint32 keysym;
  quint32 keyCode;
};

// The X11 keysyms whose key has a Windows key code whatever the layout says of it: the letters of
// the standard Cyrillic (Russian, with the Ukrainian and Belarusian letters) and Greek layouts,
// each given the key code of the key it lies on, as Windows names it. Sorted by keysym.
// clang-format off
constexpr KeysymKeyCode keysymKeyCodes[] = {
  {0x6a3, 0xc0},  // Cyrillic_io ё (Russian)
  {0x6a4, 0xde},  // Ukrainian_ie є (Ukrainian)
  {0x6a6, 0x53},  // Ukrainian_i і (Ukrainian)
  {0x6a7, 0xdd},  // Ukrainian_yi ї (Ukrainian)
  {0x6ae, 0x4f},  // Byelorussian_shortu ў (Belarusian)
  {0x6b3, 0xc0},  // Cyrillic_IO Ё (Russian)
  {0x6b4, 0xde},  // Ukrainian_IE Є (Ukrainian)
  {0x6b6, 0x53},  // Ukrainian_I І (Ukrainian)
  {0x6b7, 0xdd},  // Ukrainian_YI Ї (Ukrainian)
  {0x6be, 0x4f},  // Byelorussian_SHORTU Ў (Belarusian)
  {0x6c0, 0xbe},  // Cyrillic_yu ю
  {0x6c1, 0x46},  // Cyrillic_a а
  {0x6c2, 0xbc},  // Cyrillic_be б
  {0x6c3, 0x57},  // Cyrillic_tse ц
  {0x6c4, 0x4c},  // Cyrillic_de д
  {0x6c5, 0x54},  // Cyrillic_ie е
  {0x6c6, 0x41},  // Cyrillic_ef ф
  {0x6c7, 0x55},  // Cyrillic_ghe г
  {0x6c8, 0xdb},  // Cyrillic_ha х
  {0x6c9, 0x42},  // Cyrillic_i и
  {0x6ca, 0x51},  // Cyrillic_shorti й
  {0x6cb, 0x52},  // Cyrillic_ka к
  {0x6cc, 0x4b},  // Cyrillic_el л
  {0x6cd, 0x56},  // Cyrillic_em м
  {0x6ce, 0x59},  // Cyrillic_en н
  {0x6cf, 0x4a},  // Cyrillic_o о
  {0x6d0, 0x47},  // Cyrillic_pe п
  {0x6d1, 0x5a},  // Cyrillic_ya я
  {0x6d2, 0x48},  // Cyrillic_er р
  {0x6d3, 0x43},  // Cyrillic_es с
  {0x6d4, 0x4e},  // Cyrillic_te т
  {0x6d5, 0x45},  // Cyrillic_u у
  {0x6d6, 0xba},  // Cyrillic_zhe ж
  {0x6d7, 0x44},  // Cyrillic_ve в
  {0x6d8, 0x4d},  // Cyrillic_softsign ь
  {0x6d9, 0x53},  // Cyrillic_yeru ы
  {0x6da, 0x50},  // Cyrillic_ze з
  {0x6db, 0x49},  // Cyrillic_sha ш
  {0x6dc, 0xde},  // Cyrillic_e э
  {0x6dd, 0x4f},  // Cyrillic_shcha щ
  {0x6de, 0x58},  // Cyrillic_che ч
  {0x6df, 0xdd},  // Cyrillic_hardsign ъ
  {0x6e0, 0xbe},  // Cyrillic_YU Ю
  {0x6e1, 0x46},  // Cyrillic_A А
  {0x6e2, 0xbc},  // Cyrillic_BE Б
  {0x6e3, 0x57},  // Cyrillic_TSE Ц
  {0x6e4, 0x4c},  // Cyrillic_DE Д
  {0x6e5, 0x54},  // Cyrillic_IE Е
  {0x6e6, 0x41},  // Cyrillic_EF Ф
  {0x6e7, 0x55},  // Cyrillic_GHE Г
  {0x6e8, 0xdb},  // Cyrillic_HA Х
  {0x6e9, 0x42},  // Cyrillic_I И
  {0x6ea, 0x51},  // Cyrillic_SHORTI Й
  {0x6eb, 0x52},  // Cyrillic_KA К
  {0x6ec, 0x4b},  // Cyrillic_EL Л
  {0x6ed, 0x56},  // Cyrillic_EM М
  {0x6ee, 0x59},  // Cyrillic_EN Н
  {0x6ef, 0x4a},  // Cyrillic_O О
  {0x6f0, 0x47},  // Cyrillic_PE П
  {0x6f1, 0x5a},  // Cyrillic_YA Я
  {0x6f2, 0x48},  // Cyrillic_ER Р
  {0x6f3, 0x43},  // Cyrillic_ES С
  {0x6f4, 0x4e},  // Cyrillic_TE Т
  {0x6f5, 0x45},  // Cyrillic_U У
  {0x6f6, 0xba},  // Cyrillic_ZHE Ж
  {0x6f7, 0x44},  // Cyrillic_VE В
  {0x6f8, 0x4d},  // Cyrillic_SOFTSIGN Ь
  {0x6f9, 0x53},  // Cyrillic_YERU Ы
  {0x6fa, 0x50},  // Cyrillic_ZE З
  {0x6fb, 0x49},  // Cyrillic_SHA Ш
  {0x6fc, 0xde},  // Cyrillic_E Э
  {0x6fd, 0x4f},  // Cyrillic_SHCHA Щ
  {0x6fe, 0x58},  // Cyrillic_CHE Ч
  {0x6ff, 0xdd},  // Cyrillic_HARDSIGN Ъ
  {0x7c1, 0x41},  // Greek_ALPHA Α
  {0x7c2, 0x42},  // Greek_BETA Β
  {0x7c3, 0x47},  // Greek_GAMMA Γ
  {0x7c4, 0x44},  // Greek_DELTA Δ
  {0x7c5, 0x45},  // Greek_EPSILON Ε
  {0x7c6, 0x5a},  // Greek_ZETA Ζ
  {0x7c7, 0x48},  // Greek_ETA Η
  {0x7c8, 0x55},  // Greek_THETA Θ
  {0x7c9, 0x49},  // Greek_IOTA Ι
  {0x7ca, 0x4b},  // Greek_KAPPA Κ
  {0x7cb, 0x4c},  // Greek_LAMDA Λ
  {0x7cc, 0x4d},  // Greek_MU Μ
  {0x7cd, 0x4e},  // Greek_NU Ν
  {0x7ce, 0x4a},  // Greek_XI Ξ
  {0x7cf, 0x4f},  // Greek_OMICRON Ο
  {0x7d0, 0x50},  // Greek_PI Π
  {0x7d1, 0x52},  // Greek_RHO Ρ
  {0x7d2, 0x53},  // Greek_SIGMA Σ
  {0x7d4, 0x54},  // Greek_TAU Τ
  {0x7d5, 0x59},  // Greek_UPSILON Υ
  {0x7d6, 0x46},  // Greek_PHI Φ
  {0x7d7, 0x58},  // Greek_CHI Χ
  {0x7d8, 0x43},  // Greek_PSI Ψ
  {0x7d9, 0x56},  // Greek_OMEGA Ω
  {0x7e1, 0x41},  // Greek_alpha α
  {0x7e2, 0x42},  // Greek_beta β
  {0x7e3, 0x47},  // Greek_gamma γ
  {0x7e4, 0x44},  // Greek_delta δ
  {0x7e5, 0x45},  // Greek_epsilon ε
  {0x7e6, 0x5a},  // Greek_zeta ζ
  {0x7e7, 0x48},  // Greek_eta η
  {0x7e8, 0x55},  // Greek_theta θ
  {0x7e9, 0x49},  // Greek_iota ι
  {0x7ea, 0x4b},  // Greek_kappa κ
  {0x7eb, 0x4c},  // Greek_lamda λ
  {0x7ec, 0x4d},  // Greek_mu μ
  {0x7ed, 0x4e},  // Greek_nu ν
  {0x7ee, 0x4a},  // Greek_xi ξ
  {0x7ef, 0x4f},  // Greek_omicron ο
  {0x7f0, 0x50},  // Greek_pi π
  {0x7f1, 0x52},  // Greek_rho ρ
  {0x7f2, 0x53},  // Greek_sigma σ
  {0x7f3, 0x57},  // Greek_finalsmallsigma ς
  {0x7f4, 0x54},  // Greek_tau τ
  {0x7f5, 0x59},  // Greek_upsilon υ
  {0x7f6, 0x46},  // Greek_phi φ
  {0x7f7, 0x58},  // Greek_chi χ
  {0x7f8, 0x43},  // Greek_psi ψ
  {0x7f9, 0x56},  // Greek_omega ω
};
// clang-format on
}  // namespace

quint32 windowsKeyCodeOfKeysym(quint32 keysym)
{
  const auto* found = std::lower_bound(std::begin(keysymKeyCodes), std::end(keysymKeyCodes), keysym,
                                       [](const KeysymKeyCode& row, quint32 wanted) { return row.keysym < wanted; });
  return found != std::end(keysymKeyCodes) && found->keysym == keysym ? found->keyCode : 0;
}
