# SPDX-License-Identifier: GPL-2.0-only
# configure, build and run the C-only program against the package at PKG
file(REMOVE_RECURSE ${BIN})
execute_process(COMMAND ${CMAKE_COMMAND} -S ${SRC} -B ${BIN}
		-DCMAKE_C_COMPILER=${CC} -Dqn7360_DIR=${PKG}
	COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND ${CMAKE_COMMAND} --build ${BIN}
	COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND ${BIN}/c_static COMMAND_ERROR_IS_FATAL ANY)
