package ajapp;

import org.aspectj.lang.JoinPoint;
import org.aspectj.lang.annotation.Aspect;
import org.aspectj.lang.annotation.Before;

/** Says which work() is called (annotation style: javac compiles it). */
@Aspect
public class TraceAspect {
    @Before("execution(* ajapp.*.work())")
    public void trace(JoinPoint point) {
        System.out.println("advice before " + point.getSignature().getDeclaringType().getSimpleName() + ".work");
    }
}
