#!/usr/bin/python3
"""Checks that both sides of the benchmark sampled the same thing: station
values and lattice fields of the artifact beside the peer's.
    compare.py ARTIFACT PEER_DIR"""
import json
import sys

import numpy as np

artifact = json.load(open(sys.argv[1]))
peer = {p['station_id']: p for p in json.load(open(sys.argv[2] + '/points.json'))}
worst, compared = 0.0, 0
for p in artifact['points']:
    q = peer.get(p['station_id'])
    if q is None:
        continue
    for name, value in p['values'].items():
        if name in q['values']:
            worst = max(worst, abs(value - q['values'][name]) / max(1.0, abs(value)))
            compared += 1
print('stations: %d points here, %d in the peer, %d values compared, worst relative difference %.2e'
      % (len(artifact['points']), len(peer), compared, worst))
for g in artifact['grids']:
    ours = np.array([np.nan if v is None else v for v in g['values']], dtype=float)
    theirs = np.load(sys.argv[2] + '/' + g['variable'] + '.npy')
    both = np.isfinite(ours) & np.isfinite(theirs)
    print('lattice %s: %d cells, %d present here, %d in the peer, worst difference %.2e'
          % (g['variable'], ours.size, np.isfinite(ours).sum(), np.isfinite(theirs).sum(),
             np.abs(ours[both] - theirs[both]).max()))
