/* A host program in plain C99 using the installed library. */
#include <stdio.h>
#include <string.h>
#include <vxbase.h>

/* Each failed check exits with its own status, 1 to 3, and 0 means every step passed. */
int main(void) {
  char *copy = UTL_DSTR_SAVE("consumer", "consumer", __LINE__);
  if (copy == NULL || strcmp(copy, "consumer") != 0) return 1;
  UTL_DMEM_FREE(copy, "consumer", __LINE__);

  UTL_ERROR_SET("UTL", "TEST", UtlErrorWarning, "CONSUMER_CODE", "main");
  /* Set in upper case, asked for in lower: the match must ignore case. */
  if (!UTL_ERROR_IS("consumer_code") || !UTL_ERROR_IS_WARNING()) return 2;
  UTL_ERROR_CLEAR();
  if (UTL_ERROR_IS_SET()) return 3;
  printf("consumer ok %s\n", VXBASE_VERSION_STRING);
  return 0;
}
