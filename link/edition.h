// The edition this build of the server is: 11 (the default) or 10, set by the build.
#pragma once

#ifndef DSKHUB_EDITION
#define DSKHUB_EDITION 11
#endif

namespace dskhub {

inline constexpr int Edition = DSKHUB_EDITION;
inline constexpr bool IsEdition10 = Edition == 10;

}  // namespace dskhub
