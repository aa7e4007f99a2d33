#!/usr/bin/env python3
"""Reads a metrics file with the Prometheus client library's own parser of the
text format and prints one line per sample:
    family<TAB>type<TAB>sample name<TAB>labels (k=v,... sorted)<TAB>value
and the first line "help<TAB>family<TAB>text" for each family. A file the
parser refuses makes the script fail."""
import sys

from prometheus_client.parser import text_string_to_metric_families

with open(sys.argv[1], encoding="utf-8") as f:
    text = f.read()
for family in text_string_to_metric_families(text):
    print("help\t%s\t%s" % (family.name, family.documentation))
    for sample in family.samples:
        labels = ",".join("%s=%s" % (k, v) for k, v in sorted(sample.labels.items()))
        print("%s\t%s\t%s\t%s\t%r" % (family.name, family.type, sample.name, labels, sample.value))
