# Warnings for every target of the project; -Werror comes from the ci preset.
add_compile_options(-Wall -Wextra -Wshadow=local -Wnon-virtual-dtor)
