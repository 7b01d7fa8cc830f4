#!/usr/bin/python3
"""Section 1, 4 and 5 fixtures made by ecCodes: messages_fixtures.py OUTDIR

Writes all.grib2, one message per case in order, and all.keys with one
line per case: "field=value" pairs of the parser's names, read back from
ecCodes' keys of the same message.
"""
import calendar
import os
import sys

import eccodes as ec
import numpy as np

OUT = sys.argv[1]
os.makedirs(OUT, exist_ok=True)

IDENT = [('centre', 'centre'), ('subcentre', 'subCentre'), ('master_table_version', 'tablesVersion'),
         ('local_table_version', 'localTablesVersion'),
         ('reference_time_significance', 'significanceOfReferenceTime'),
         ('production_status', 'productionStatusOfProcessedData'),
         ('data_type', 'typeOfProcessedData')]
PRODUCT = [('product.template_number', 'productDefinitionTemplateNumber'),
           ('parameter_category', 'parameterCategory'), ('parameter_number', 'parameterNumber'),
           ('generating_process_type', 'typeOfGeneratingProcess'),
           ('background_process', 'backgroundProcess'),
           ('generating_process', 'generatingProcessIdentifier'),
           ('time_unit', 'indicatorOfUnitOfTimeRange'), ('forecast_time', 'forecastTime'),
           ('first_surface_type', 'typeOfFirstFixedSurface'),
           ('second_surface_type', 'typeOfSecondFixedSurface')]
PER_PRODUCT = {
    1: [('ensemble_type', 'typeOfEnsembleForecast'), ('perturbation_number', 'perturbationNumber'),
        ('ensemble_size', 'numberOfForecastsInEnsemble')],
    5: [('probability_number', 'forecastProbabilityNumber'),
        ('probability_count', 'totalNumberOfForecastProbabilities'),
        ('probability_type', 'probabilityType')],
    8: [('statistical_process', 'typeOfStatisticalProcessing'),
        ('time_range_unit', 'indicatorOfUnitForTimeRange'), ('time_range_length', 'lengthOfTimeRange')],
}
PER_PRODUCT[11] = PER_PRODUCT[1] + PER_PRODUCT[8]
SIMPLE = [('value_count', 'numberOfValues'), ('representation.template_number', 'dataRepresentationTemplateNumber'),
          ('binary_scale', 'binaryScaleFactor'), ('decimal_scale', 'decimalScaleFactor'),
          ('bits_per_value', 'bitsPerValue'), ('original_type', 'typeOfOriginalFieldValues')]
COMPLEX = [('group_splitting', 'groupSplittingMethodUsed'),
           ('missing_management', 'missingValueManagementUsed'),
           ('group_count', 'numberOfGroupsOfDataValues'), ('group_width_reference', 'referenceForGroupWidths'),
           ('group_width_bits', 'numberOfBitsUsedForTheGroupWidths'),
           ('group_length_reference', 'referenceForGroupLengths'),
           ('group_length_increment', 'lengthIncrementForTheGroupLengths'),
           ('last_group_length', 'trueLengthOfLastGroup'),
           ('group_length_bits', 'numberOfBitsForScaledGroupLengths')]
PER_PACKING = {2: COMPLEX, 3: COMPLEX + [('spatial_order', 'orderOfSpatialDifferencing'),
                                         ('extra_descriptor_octets', 'numberOfOctetsExtraDescriptors')],
               42: [('ccsds_flags', 'ccsdsFlags'), ('ccsds_block_size', 'ccsdsBlockSize'),
                    ('ccsds_reference_interval', 'ccsdsRsi')]}


def values(n, seed):
    x = np.linspace(0, 6, n)
    return 250.0 + 20.0 * np.sin(x * (1 + seed)) + 0.5 * x


lines = []
with open(os.path.join(OUT, 'all.grib2'), 'wb') as out:
    cases = [
        # product template, packing, sample, extra keys, bitmap
        (0, 'grid_simple', 'regular_ll_sfc_grib2', [], False),
        (1, 'grid_complex', 'regular_ll_pl_grib2', [('perturbationNumber', 7), ('numberOfForecastsInEnsemble', 51),
                                                    ('typeOfEnsembleForecast', 3)], True),
        (8, 'grid_complex_spatial_differencing', 'regular_ll_sfc_grib2',
         [('typeOfStatisticalProcessing', 1), ('lengthOfTimeRange', 6), ('forecastTime', 12)], False),
        (11, 'grid_jpeg', 'regular_ll_sfc_grib2', [('perturbationNumber', 3), ('lengthOfTimeRange', 3)], True),
        (5, 'grid_png', 'regular_ll_sfc_grib2', [('probabilityType', 1), ('forecastProbabilityNumber', 2),
                                                 ('totalNumberOfForecastProbabilities', 4)], False),
        (0, 'grid_ccsds', 'regular_ll_sfc_grib2', [('centre', 7), ('subCentre', 14)], True),
        (0, 'grid_ieee', 'polar_stereographic_sfc_grib2', [('discipline', 10)], False),
    ]
    for i, (pdt, packing, sample, extra, bitmap) in enumerate(cases):
        h = ec.codes_grib_new_from_samples(sample)
        ec.codes_set(h, 'productDefinitionTemplateNumber', pdt)
        ec.codes_set(h, 'dataDate', 20240229 - i)
        ec.codes_set(h, 'dataTime', 600 + i)
        ec.codes_set(h, 'typeOfFirstFixedSurface', 100)
        ec.codes_set(h, 'level', 850)
        for k, v in extra:
            ec.codes_set(h, k, v)
        n = ec.codes_get(h, 'numberOfDataPoints')
        v = values(n, i)
        if bitmap:
            ec.codes_set(h, 'bitmapPresent', 1)
            ec.codes_set(h, 'missingValue', 9999)
            v[::5] = 9999
        ec.codes_set(h, 'bitsPerValue', 12 + i)
        ec.codes_set_values(h, v)
        # Repacked from real values: ecCodes cannot pack a constant field
        # in every packing.
        ec.codes_set(h, 'packingType', packing)
        out.write(ec.codes_get_message(h))

        pairs = [('discipline', ec.codes_get_long(h, 'discipline'))]
        ieee = packing == 'grid_ieee'
        for name, key in IDENT + PRODUCT + PER_PRODUCT.get(pdt, []) + (SIMPLE[:2] if ieee else SIMPLE):
            pairs.append((name, ec.codes_get_long(h, key)))
        if ieee:
            pairs.append(('bits_per_value', {1: 32, 2: 64, 3: 128}[ec.codes_get_long(h, 'precision')]))
        else:
            pairs.append(('reference_value', ec.codes_get(h, 'referenceValue')))
        t = ec.codes_get(h, 'dataRepresentationTemplateNumber')
        for name, key in PER_PACKING.get(t, []):
            pairs.append((name, ec.codes_get_long(h, key)))
        # level is in hPa for isobaric surfaces; the section holds pascals.
        pairs.append(('first_surface_value', ec.codes_get_long(h, 'scaledValueOfFirstFixedSurface') /
                      10.0 ** ec.codes_get_long(h, 'scaleFactorOfFirstFixedSurface')))
        date, time = ec.codes_get(h, 'dataDate'), ec.codes_get(h, 'dataTime')
        pairs.append(('reference_time', calendar.timegm((date // 10000, date // 100 % 100, date % 100,
                                                         time // 100, time % 100, 0))))
        if pdt in (8, 11):
            end = [ec.codes_get(h, k) for k in ('yearOfEndOfOverallTimeInterval', 'monthOfEndOfOverallTimeInterval',
                                                 'dayOfEndOfOverallTimeInterval', 'hourOfEndOfOverallTimeInterval',
                                                 'minuteOfEndOfOverallTimeInterval', 'secondOfEndOfOverallTimeInterval')]
            pairs.append(('interval_end', calendar.timegm(tuple(end))))
        pairs.append(('bitmap_present', ec.codes_get(h, 'bitmapPresent')))
        pairs.append(('missing_count', ec.codes_get(h, 'numberOfMissing')))
        lines.append(' '.join('%s=%r' % p for p in pairs))
        ec.codes_release(h)

with open(os.path.join(OUT, 'all.keys'), 'w') as f:
    f.write('\n'.join(lines) + '\n')
