# The title table is generated from data/n64-titles.csv at build time by a
# small host program, so the rows live only in the data set.
add_executable(cart_db_gen ${CMAKE_CURRENT_SOURCE_DIR}/gen/cart_db_gen.cpp)
set_target_properties(cart_db_gen PROPERTIES
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/gen)

set(CART_DB_CSV ${PROJECT_SOURCE_DIR}/data/n64-titles.csv)
set(CART_DB_SOURCE ${CMAKE_CURRENT_BINARY_DIR}/cart_db_table.cpp)
add_custom_command(
  OUTPUT ${CART_DB_SOURCE}
  COMMAND cart_db_gen ${CART_DB_CSV} ${CART_DB_SOURCE}
  DEPENDS cart_db_gen ${CART_DB_CSV}
  COMMENT "Generating the title table from n64-titles.csv"
  VERBATIM)
target_sources(cartridge PRIVATE ${CART_DB_SOURCE})
