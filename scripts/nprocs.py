"""Print nodex*nodey from the param0 group of a namelist (values below 1 count as 1)."""
import re
import sys

text = open(sys.argv[1]).read()
m = re.search(r"&param0\b(.*?)/", text, re.I | re.S)
vals = {}
if m:
    for k, v in re.findall(r"(\w+)\s*=\s*([-+]?\d+)", m.group(1)):
        vals[k.lower()] = int(v)
print(max(vals.get("nodex", 1), 1) * max(vals.get("nodey", 1), 1))
