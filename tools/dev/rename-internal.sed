# Internal renames of the layering and naming clean-up, for branches written
# against the earlier names. GNU sed with -E; every line is safe to apply twice.
# Renames of names local to one file are not listed: no other file can use them.
#
# Apply from the top of a checkout to every source except the two files of the
# tool that still carry the old tool namespace:
#   git ls-files -z 'src/*' 'tests/*' 'fuzz/*' 'bench/*' 'tools/vxbase/*' \
#     | grep -zv -e 'tools/vxbase/commands.hpp' -e 'tools/vxbase/cmd_db.cpp' \
#     | xargs -0 sed -i -E -f tools/dev/rename-internal.sed
# Once cmd_db.cpp follows, run it on tools/vxbase/cmd_db.cpp and
# tools/vxbase/commands.hpp together: the transitional block of commands.hpp
# becomes a plain declaration of vx::tool::cmd_db.

# ---- include paths: seam headers beside their implementation
s|"internal/utl_os\.h"|"platform/utl_os.h"|g
s|"internal/line_read\.hpp"|"platform/line_read.hpp"|g
s|"internal/utl_regexp\.h"|"text/utl_regexp.h"|g

# ---- block sizes: vx::internal -> vx::mem
s/\bvx::internal::RefuseBlockSize\(/vx::mem::no_memory(/g
s/\bvx::internal::BlockSize\b/vx::mem::block_size/g
s/\bvx::internal::kMaxBlockSize\b/vx::mem::kMaxBlockSize/g
s/\bnamespace vx::internal\b/namespace vx::mem/g
s/\busing namespace vx::internal\b/using namespace vx::mem/g

# ---- operating-system helpers: vxos -> vx::os, functions snake_case
s/\bvxos::Stat\b/vx::os::stat/g
s/\bvxos::LinkStat\b/vx::os::link_stat/g
s/\bvxos::Exists\b/vx::os::exists/g
s/\bvxos::Readable\b/vx::os::readable/g
s/\bvxos::Unlink\b/vx::os::unlink/g
s/\bvxos::Rename\b/vx::os::rename/g
s/\bvxos::MakeDirectory\b/vx::os::make_directory/g
s/\bvxos::RemoveDirectory\b/vx::os::remove_directory/g
s/\bvxos::Open\b/vx::os::open/g
s/\bvxos::CreatesFile\b/vx::os::creates_file/g
s/\bvxos::Close\b/vx::os::close/g
s/\bvxos::CreateExclusive\b/vx::os::create_exclusive/g
s/\bvxos::ExecutablePath\b/vx::os::executable_path/g
s/\bvxos::LastError\b/vx::os::last_error/g
s/\bvxos::ProcessId\b/vx::os::process_id/g
s/\bvxos::/vx::os::/g
s/\bnamespace vxos\b/namespace vx::os/g

# ---- regular expressions: vxint -> vx::text
s/\bvxint::RegexpCompile\b/vx::text::regexp_compile/g
s/\bvxint::RegexpMatch\b/vx::text::regexp_match/g
s/\bvxint::/vx::text::/g
s/\bnamespace vxint\b/namespace vx::text/g

# ---- string helpers (internal/utl_str_internal.hpp)
s/\bvx::str::MakeCaseTable\b/vx::str::make_case_table/g
s/\bvx::str::Upper\b/vx::str::upper/g
s/\bvx::str::Lower\b/vx::str::lower/g
s/\bvx::str::SizeFits\b/vx::str::size_fits/g
s/\bvx::str::SetCompareLevel\b/vx::str::set_compare_level/g

# ---- the tool: vxtool -> vx::tool
/^\/\/ BEGIN old tool namespace/,/^\/\/ END old tool namespace/c\
namespace vx::tool {\
int cmd_db(int argc, char** argv);\
}  // namespace vx::tool
s/\bvxtool::/vx::tool::/g
s/\bnamespace vxtool\b/namespace vx::tool/g

# ---- distinctive names written unqualified after a using-declaration
s/\bRegexpCompile\(/regexp_compile(/g
s/\bRegexpMatch\(/regexp_match(/g
s/\bSizeFits\(/size_fits(/g
s/\bSetCompareLevel\(/set_compare_level(/g
s/\bMakeCaseTable\(/make_case_table(/g
s/\bCreateExclusive\(/create_exclusive(/g
s/\bExecutablePath\(/executable_path(/g
s/\bMakeDirectory\(/make_directory(/g
s/\bRemoveDirectory\(/remove_directory(/g

# ---- the database: src/files/utl_db* -> src/db/, vxdbio -> vx::db::io, vxdb -> vx::db
s|"files/utl_db_internal\.h"|"db/utl_db_internal.h"|g
s/\bvxdbio::/vx::db::io::/g
s/\bnamespace vxdbio\b/namespace vx::db::io/g
s/\bvxdb::set_buffered_chunks\b/vx::db::set_buffered_chunks/g
