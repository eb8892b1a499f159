/* The script that tells when a page has started, shared by the UVO probe and
 * the bare window so that both time the same moment: the page's load event,
 * or, for UVO's page, whose later scripts run after it, the load of its last
 * script (pairing.js). `report` is the statement that reports it. */
#pragma once

#define BENCH_PAGE_STARTED_SCRIPT(report)                                                         \
  "document.addEventListener('load', (event) => {"                                                \
  "  if (event.target.tagName === 'SCRIPT' && event.target.src.endsWith('/pairing.js')) {" report \
  "}"                                                                                             \
  "}, true);"                                                                                     \
  "addEventListener('load', () => {"                                                              \
  "  if (!document.querySelector('[src$=\"pairing.js\"], [href$=\"pairing.js\"]')) {" report      \
  "}"                                                                                             \
  "});"
