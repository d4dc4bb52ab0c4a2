# How CTest splits a test program's cases (zd_test): into how many shards, and the cost by which CTest starts the
# costliest shards first (a fresh build has no measured times of its own). A program whose cases take long gets
# more shards, so that none is left running alone at the end of a run on two cores; one that is not listed runs
# in one shard, after these. The figures come from a run's case log (make test: build/Testing/cases.log, summed
# by scripts/case-summary): about a hundred seconds of the cases' wall time on a loaded machine to a shard, and
# as cost the seconds a shard takes on an idle one (about a third of those).
#   program                  shards  cost
set(ZD_TEST_SHARDS
  zd_backend_tests           11     31
  offers_tests                4     30
  settings_screen_tests       4     29
  webkit_tests                4     26
  api_tests                   4     25
  auth_tests                  3     32
  cardedit_screen_tests       3     31
  uikit_tests                 3     29
  uikit_controller_tests      3     28
  graphics_tests              3     23
  banners_tests               3     22
  square_tests                2     33
  e2e_window_tests            3     22
  cards_screen_tests          2     32
  barcode_scan_tests          2     31
  app_shell_tests             2     29
  test_transport              2     28
  store_tests                 2     28
  banners_webkit_tests        2     22
  util_tests                  2     22
  e2e_console_tests           2     22
  settings_webkit_tests       2     20
  square_screen_tests         2     19
  auth_flow_tests             2     18
  ui_toolkit_tests            2     17
  test_foundation             2     17
  capture_tests               1     32
  hardware_screen_tests       1     31
  app_tests                   1     31
  coredata_tests              1     30
  e2e_tests                   1     28
  ui_screen_tests             1     27
  hardware_tests              1     27
  audio_tests                 1     26
  test_net                    1     23
  app_sync_tests              1     20
  barcode_tests               1     20
  display_tests               1     19
  offers_backend_tests        1     17
  settings_beacon_tests       1     13
  banners_backend_tests       1     12
  cards_tests                 1     12
  webkit_start_tests          1     12
  test_dispatch               1     11
  hardware_shop_tests         1     10
  bluez_tests                 1      9
  display_x_tests             1      9
  settings_tests              1      8
  ui_tests                    1      8
  app_offer_backend_tests     1      8
  cardedit_flow_tests         1      8
  e2e_app_tests               1      7
  settings_city_tests         1      6
  analytics_tests             1      5
  # its cases check that each finds nothing of the one before it: they run in one shard
  case_process_tests          1      0
  case_process_fresh_start_tests 1   0
)

# zd_test_shards(<program> <shards variable> <cost variable>)
function(zd_test_shards program shards_var cost_var)
  set(shards 1)
  set(cost "")
  list(FIND ZD_TEST_SHARDS ${program} at)
  if(at GREATER -1)
    math(EXPR s "${at} + 1")
    math(EXPR c "${at} + 2")
    list(GET ZD_TEST_SHARDS ${s} shards)
    list(GET ZD_TEST_SHARDS ${c} cost)
  endif()
  set(${shards_var} ${shards} PARENT_SCOPE)
  set(${cost_var} ${cost} PARENT_SCOPE)
endfunction()
