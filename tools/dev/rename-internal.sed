# Internal renames of the layering and naming clean-up, for branches written
# against the earlier names. Apply from the top of a checkout:
#   git ls-files -z 'src/*' 'tools/*' 'tests/*' 'fuzz/*' 'bench/*' \
#     | xargs -0 sed -i -E -f tools/dev/rename-internal.sed
# (GNU sed, -E). Every line is safe to apply twice. Renames of names that are
# local to one file are not listed: no other file can use them.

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
