# Unit tests of the saved-network, provisioning, station-machine and mDNS
# libraries (included from the folder's CMakeLists.txt).
set(ATHB_TESTS ${CMAKE_CURRENT_SOURCE_DIR}/tests)
add_library(athb_fakes STATIC ${ATHB_TESTS}/athbFakes.cpp ${ATHB_TESTS}/athbSalted.cpp ${ATHB_TESTS}/athbSaved.cpp)
target_link_libraries(athb_fakes PUBLIC qvath_needs qvath_lists qvath_savedoc qvCommonHeaders)
set(ATHB_LIBS athb_fakes qvCommonWhole)

qv_add_gtest(athb_crypto_test SOURCES ${ATHB_TESTS}/athb_crypto_test.cpp LIBS qvath_crypto ${ATHB_LIBS})
qv_add_gtest(athb_lists_test SOURCES ${ATHB_TESTS}/athb_lists_test.cpp LIBS qvath_lists ${ATHB_LIBS})
qv_add_gtest(athb_ndxfer_test SOURCES ${ATHB_TESTS}/athb_ndxfer_test.cpp LIBS qvath_ndxfer ${ATHB_LIBS})
qv_add_gtest(athb_savedoc_test SOURCES ${ATHB_TESTS}/athb_savedoc_test.cpp LIBS qvath_savedoc ${ATHB_LIBS})
qv_add_gtest(athb_provtlv_test SOURCES ${ATHB_TESTS}/athb_provtlv_test.cpp LIBS qvath_provtlv ${ATHB_LIBS})
qv_add_gtest(athb_provpb_test SOURCES ${ATHB_TESTS}/athb_provpb_test.cpp LIBS qvath_provpb ${ATHB_LIBS})
qv_add_gtest(athb_stasm_test SOURCES ${ATHB_TESTS}/athb_stasm_test.cpp LIBS qvath_stasm ${ATHB_LIBS})
qv_add_gtest(athb_mdns_test SOURCES ${ATHB_TESTS}/athb_mdns_test.cpp LIBS qvath_mdns ${ATHB_LIBS})
qv_add_gtest(athb_mdns_files_test SOURCES ${ATHB_TESTS}/athb_mdns_files_test.cpp LIBS qvath_mdns ${ATHB_LIBS}
             SANDBOX TIMEOUT 60)
qv_add_gtest(athb_ndimport_test SOURCES ${ATHB_TESTS}/athb_ndimport_test.cpp LIBS qvath_ndxfer qvtestsupport ${ATHB_LIBS}
             SANDBOX TIMEOUT 60)
qv_add_gtest(athb_wpareply_test SOURCES ${ATHB_TESTS}/athb_wpareply_test.cpp LIBS qvath_wpareply ${ATHB_LIBS})
# "WS" runs on the daemon's own operations: it links the daemon's core and
# its test recorders.
if(TARGET athtestio)
  qv_add_gtest(athb_suspend_test SOURCES ${ATHB_TESTS}/athb_suspend_test.cpp LIBS athtestio qvath_core qvCommonWhole)
endif()
if(TARGET athtestio)
  qv_add_gtest(athb_chip_sandbox_test SOURCES ${ATHB_TESTS}/athb_chip_sandbox_test.cpp
               LIBS athtestio qvath_core qvCommonWhole SANDBOX TIMEOUT 60)
endif()
