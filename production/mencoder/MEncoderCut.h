#pragma once

// Where MEncoder is told to cut one segment. With "-ovc copy" it can only start a
// cut at a keyframe, and it takes the first one at or after where it is told to
// seek; so the cut is aimed at the keyframe at or before the start mark, and every
// marked frame is in it. Production and its plan both use this, so that the plan
// says what production does.

#include "media/MediaProbe.h"
#include "production/Engine.h"
#include "production/Production.h"

namespace korvane {

struct MEncoderCut {
    double start = 0;             // the start mark
    double end = 0;               // the end mark: start plus duration
    double keyframe = 0;          // display time of the keyframe the cut starts at
    double leadIn = 0;            // start - keyframe: seconds written before the mark
    double seek = 0;              // what "-ss" is given
    double endpos = 0;            // what "-endpos" is given with MEncoder's own demuxer
    double libavformatEndpos = 0; // and with libavformat's
    // An MPEG program stream: cut with libavformat's demuxer first, whose seeks
    // land more reliably, and with MEncoder's own where that writes nothing.
    bool libavformatFirst = false;
    // The cut is written as Matroska, not AVI: joining MPEG-1 cut into AVI, MEncoder drops
    // and reorders pictures of every part but the last (measured: 11 of 116 lost, the rest
    // shown out of order), and from Matroska it keeps them.
    bool matroskaPart = false;
    double frame = 0.04;      // one frame of the source
    double length = 0;        // the picture's expected length in the cut file
    qint64 markedFrames = 0;  // frames from the keyframe to the last one before the end mark
    qint64 framesWritten = 0; // every frame MEncoder copies, undecodable ones included
    double earlySlack = 0;    // how much longer the cut may come out (MEncoder's MPEG seeks)
    bool keyframesKnown = false;
};

// Reads the source's keyframes (cached). Throws ConversionError on an unreadable
// time code. Without readable keyframes the cut is aimed at the mark itself.
MEncoderCut PlanMEncoderCut(const ProductionSegment& segment, const MediaInfo& source);

// The message pane's line about the cut's lead-in or its unknown keyframes; empty
// when there is nothing to say.
QString MEncoderCutNote(int number, const MEncoderCut& cut);

// What the cut writes, as the plan tells it.
SegmentPlan MEncoderSegmentPlan(int number, const MEncoderCut& cut);

} // namespace korvane
